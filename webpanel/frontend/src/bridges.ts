// The native objects the page is given, one interface each: the slots it calls (with the answer
// they resolve with), the signals it follows and the properties it reads, and nothing else. The
// slot, signal and property names must be those of the objects' classes: the window's tests read
// the interfaces of this file (a member per line, its kind Slot, Signal or Property) and hold
// each against the published object, and the type check holds every call of the page against
// the interfaces.

import { PropertyJson } from './dom';

/* eslint-disable @typescript-eslint/no-explicit-any */

/** A slot; the web-channel client takes its arguments, then a callback for its answer. */
export interface Slot<Answer = void> {
  (...args: any[]): void;
  /** Never set: the type of the answer that call() resolves with. */
  readonly answer?: Answer;
}

/** A signal as the web-channel client gives it. */
export interface Signal {
  connect(handler: (...args: any[]) => void): void;
  disconnect(handler: (...args: any[]) => void): void;
}

/** A property, read as a member of the object. */
export type Property<T> = T;

export type SlotOf<O> = { [K in keyof O]-?: O[K] extends Slot<unknown> ? K : never }[keyof O] & string;
export type SignalOf<O> = { [K in keyof O]-?: O[K] extends Signal ? K : never }[keyof O] & string;
export type SlotAnswer<S> = S extends Slot<infer Answer> ? Answer : never;

export interface PlateEntry {
  wellplate: PropertyJson;
  features: PropertyJson;
}

export interface SetupEntry {
  setupName: string;
  userNotes: string;
}

/** Cycle, location, grid-scan index (-1 without grid scan) and content of a stored image; a .vol's
 * rows end with their frame's time in milliseconds. */
export type ImageRow = [number, PropertyJson, number, string, number?];

export interface InstalledProtocol {
  name: string;
  version: string;
  installDate: string;
}

export interface Population {
  id: number;
  name: string;
  legends: { label: string; color: string }[];
}

export interface DurationEstimate {
  cycleDuration?: number;
  totalDuration?: number;
}

export interface FocusCheck {
  valid: boolean;
  missingRows: number[];
  missingCols: number[];
}

export interface GridIndexes {
  x?: number;
  y?: number;
}

export interface SystemBridge {
  ready: Slot;
  homePageReady: Slot;
  softwareVersion: Slot<string>;
  featureFlags: Slot<Record<string, boolean>>;
  getHomePagePreference: Slot<string>;
  setHomePagePreference: Slot;
  resetHomePagePreference: Slot;
}

export interface PageBridge {
  showMinimized: Slot;
  showMaximized: Slot;
  showNormal: Slot;
  isMaximized: Slot<boolean>;
  close: Slot;
}

export interface DeviceInformationsBridge {
  microscopeDescription: Slot<PropertyJson>;
  capabilities: Slot<PropertyJson>;
  changeFluoConfiguration: Slot;
  getWLGain: Slot<number>;
  updateAndSetWLGain: Slot;
  capabilitiesChanged: Signal;
}

export interface MountingMediumsBridge {
  registeredMountingMediums: Slot<Record<string, number>>;
  registerMountingMedium: Slot<boolean>;
  refractiveIndexProblem: Slot<string>;
  unregisterMountingMedium: Slot<boolean>;
  lastChosenMountingMedium: Slot<string>;
  setLastChosenMountingMedium: Slot<boolean>;
}

export interface WellplateCatalogueBridge {
  list: Slot<PlateEntry[]>;
}

/** One fluorescence channel of the native side's table. */
export interface FluoChannelEntry {
  stored: string;
  display: string;
  colour: string;
  recordRow: number;
}

export interface SetupStoreBridge {
  listAcquisitionSetupMetadatas: Slot<SetupEntry[]>;
  loadAcquisitionSetupMetadata: Slot<PropertyJson>;
  newAcquisitionSetupMetadata: Slot<PropertyJson>;
  saveAcquisitionSetupMetadata: Slot<boolean>;
  saveFailure: Slot<string>;
  deleteAcquisitionSetupMetadata: Slot<boolean>;
  fluoChannels: Slot<FluoChannelEntry[]>;
}

export interface AcquisitionBridge {
  startWhitelight: Slot;
  stopWhitelight: Slot;
  startFluo: Slot;
  stopFluo: Slot;
  fluoShot: Slot;
  estimateDuration: Slot<DurationEstimate>;
  generateApproximativeGridscan: Slot<PropertyJson>;
  completeSetup: Slot<[true, PropertyJson] | [false, string]>;
  startAcquiring: Slot<[boolean, string]>;
  abortAcquisition: Slot;
  isReady: Slot<boolean>;
  readyStatusChanged: Signal;
}

export interface IdleStateBridge {
  isActive: Slot<boolean>;
  entered: Signal;
}

export interface AcquiringStateBridge {
  isActive: Slot<boolean>;
  isAcquiring: Slot<boolean>;
  isPaused: Slot<boolean>;
  acquisitionSettings: Slot<PropertyJson>;
  currentCycle: Slot<number>;
  getCurrentLocation: Slot<PropertyJson>;
  timeSinceStart: Slot<number>;
  visitsDoneSoFar: Slot<number>;
  pauseWhenPossible: Slot;
  resume: Slot;
  stopWhenPossible: Slot;
  abort: Slot;
  entered: Signal;
  exited: Signal;
  acquisitionAcquiring: Signal;
  paused: Signal;
  resumed: Signal;
  acquisitionFinishing: Signal;
  acquisitionStoppedPrematurely: Signal;
  acquisitionError: Signal;
  errorReported: Signal;
  cycleStarted: Signal;
  visitsDone: Signal;
  movingToLocation: Signal;
  movingToGridscanPos: Signal;
  progress: Signal;
  calibrationProgress: Signal;
  newAvailableCalibQuality: Signal;
  newAvailableFocusQuality: Signal;
  newAvailableImage: Signal;
}

export interface DefineFocusBridge {
  wellplateLoaded: Slot;
  unloadWellplate: Slot;
  setParametrizedAreas: Slot;
  done: Slot<boolean>;
  currentLocation: Slot<PropertyJson>;
  totalLocationsToDo: Slot<number>;
  setFocus: Slot;
  moveZFocus: Slot;
  validateFocusLocations: Slot<FocusCheck>;
  updateFocusLocations: Slot;
  startWhiteLightPreview: Slot;
  cancelWhiteLightPreview: Slot;
  focusDefined: Signal;
  whiteLightImage: Signal;
  whiteLightPreviewFinished: Signal;
}

export interface FreeNavigationBridge {
  currentGridIndexes: Slot<GridIndexes>;
  moveNHalfFOV: Slot<boolean>;
  moveToLocation: Slot;
  moveZFocus: Slot<boolean>;
}

export interface MovementControlBridge {
  position: Slot<PropertyJson>;
  canDoTranslation: Slot<boolean>;
  movementAllowed: Signal;
  movementStopped: Signal;
}

export interface StorageBridge {
  hasOpenFile: Slot<boolean>;
  filePath: Slot<string>;
  loadFile: Slot;
  closeFile: Slot;
  closeSegmentation: Slot<boolean>;
  allDataReconstructed: Slot<boolean>;
  lastAcquisitionCycle: Slot<number>;
  totalAcquisitionDuration: Slot<number>;
  setupMetadata: Slot<PropertyJson>;
  publicMetas: Slot<Record<string, string>>;
  pauseList: Slot<PropertyJson>;
  calibQualityMap: Slot<PropertyJson>;
  allImages: Slot<ImageRow[]>;
  openVolFileInSarnik: Slot<boolean>;
  closeFileOpenInSarnik: Slot<boolean>;
  getLoadFileName: Slot<string>;
  getSaveFileName: Slot<string>;
  fileLoaded: Signal;
  fileLoadingRequested: Signal;
}

export interface OfflineReconstructionBridge {
  isReconstructing: Slot<boolean>;
  hasUnreconstructedFrames: Slot<boolean>;
  reconstruct: Slot<boolean>;
  cancel: Slot<boolean>;
  started: Signal;
  progress: Signal;
  error: Signal;
  finished: Signal;
}

export interface DataOpsBridge {
  startExtractXVol: Slot<boolean>;
  startExtractSeg: Slot<boolean>;
  cancelExtract: Slot;
  mipsComputed: Slot<boolean>;
  updateXVolWithMips: Slot<boolean>;
  cancelComputeMips: Slot;
  phaseStarted: Signal;
  phaseProgress: Signal;
  extractFinished: Signal;
  xvolUpdatedWithMips: Signal;
}

export interface ExportBridge {
  startExport: Slot<boolean>;
  exportStarted: Signal;
  exportFinished: Signal;
}

export interface AnalyticsBridge {
  openApplicationModuleFile: Slot<boolean>;
  listInstalledProtocols: Slot<InstalledProtocol[]>;
  uninstallProtocol: Slot<boolean>;
  compatibleUtf8Settings: Slot<boolean>;
  openUtf8WindowsDialog: Slot;
  selectProtocol: Slot;
  prepareSegmentation: Slot;
  getAcquisitionSettings: Slot<PropertyJson>;
  getAcquisitionSettingsForSegmentation: Slot<PropertyJson>;
  fixedStride: Slot<number>;
  skipPreview: Slot<boolean>;
  createClusters: Slot;
  computeInitialPreviews: Slot;
  getFluoPreviewImages: Slot;
  runSegmentation: Slot;
  cancelCurrentProcedure: Slot;
  listSegmentationResults: Slot<PropertyJson>;
  deleteSegmentationResult: Slot;
  getSegmentationSetup: Slot<PropertyJson>;
  resultVoxelSize: Slot<PropertyJson>;
  listPopulations: Slot<Population[]>;
  listMetrics: Slot;
  metricsToHide: Slot<number[]>;
  getPlottingData: Slot;
  getPlottingDataPerWell: Slot;
  getPlateView: Slot;
  savePlotSnapshot: Slot<boolean>;
  openFolder: Slot;
  createAnalysisGroup: Slot<number>;
  exit: Slot;
  applicationModuleLoaded: Signal;
  protocolLoadingFinished: Signal;
  segmentationPreparationFinished: Signal;
  clustersCreated: Signal;
  previewComputed: Signal;
  initialPreviewsFinished: Signal;
  fluoPreviewImagesComputed: Signal;
  segmentationProgress: Signal;
  segmentationFinished: Signal;
  resultDeleted: Signal;
  plottingMetrics: Signal;
  plottingData: Signal;
  plottingDataPerWell: Signal;
  plateViewComputed: Signal;
}

/** An image stream's control on the channel: what the two streams below have in common. */
export interface StreamBridge {
  startStreaming: Slot<number>;
  stopStreaming: Slot;
}

export interface LiveCameraBridge {
  startStreaming: Slot<number>;
  stopStreaming: Slot;
  imageReceived: Slot;
}

export interface PreviewsBridge {
  startStreaming: Slot<number>;
  stopStreaming: Slot;
  requestRiImage: Slot<string>;
  requestFluoImage: Slot<string>;
  requestImageFromSeg: Slot<string>;
  cancelRequest: Slot;
  imageMetaData: Signal;
  noImageForRequest: Signal;
}

/** The objects by the names they are published under. */
export interface BridgeObjects {
  system: SystemBridge;
  page: PageBridge;
  device_informations: DeviceInformationsBridge;
  mounting_mediums: MountingMediumsBridge;
  wellplate_catalogue: WellplateCatalogueBridge;
  backend_data_storehouse: SetupStoreBridge;
  acquisition: AcquisitionBridge;
  acquisition_idle_state: IdleStateBridge;
  acquisition_acquiring_state: AcquiringStateBridge;
  define_focus_helper: DefineFocusBridge;
  free_navigation: FreeNavigationBridge;
  movement_control: MovementControlBridge;
  storage: StorageBridge;
  offline_reconstruction: OfflineReconstructionBridge;
  data_ops_api: DataOpsBridge;
  export_core: ExportBridge;
  kelvo_analytics_api: AnalyticsBridge;
  live_camera: LiveCameraBridge;
  previews: PreviewsBridge;
}
