# The components of the project and the project libraries each may link: the layering of the
# system as data. One row per target:
#
#   zv_component(<target> FOLDER <folder> LAYER <n> KIND <kind> [BUILT] [UI] [LINKS <targets>...])
#
# - FOLDER: where its CMakeLists.txt lies. A row whose folder lies inside another row's folder is
#   added by that folder's CMakeLists.txt; the others are added here, in the order of the rows.
# - LAYER: the subsystem number (the lowest one when a library spans several).
# - KIND: library, program or module (a deliverable: LINKS are exactly the project libraries its
#   deliverable line names); glue (a header-only or internal target that a deliverable line does
#   not name: LINKS are what it needs; every target of its layer or above may link it); test
#   (test-only code: may link every project target of its layer or below, test support
#   included; a target without a row of its own that is defined in a test row's folder takes
#   that row).
# - UI: the row draws windows or web views: only UI rows may link QtWidgets and QtWebEngine, or a
#   UI row (tests excepted), and only their sources may include those modules' headers.
# - BUILT: the row's layer is built: its folder must hold a CMakeLists.txt, or the configure
#   fails. A row without BUILT is planned: its folder takes part as soon as it has a
#   CMakeLists.txt and is skipped while it has none. Mark a row BUILT in the change that adds
#   its folder.
#
# Test executables (zv_add_tests), a library's test support (zv_add_testing, <library>_testing)
# and test helpers (zv_mark_test_only) count as tests of their library: they may link every
# project target of that library's layer or below. Benchmarks link what they measure and are not
# checked. Third-party targets (Qt, Boost, OpenCV, zlib, FFTW, OpenMP, libav*, ...) are not
# restricted here.
#
# At the end of the configure zv_check_component_links fails with a message naming the row when
# a target links a project target its row does not allow, or when a target has no row.
# scripts/check-layers checks the #include lines against the same rows.

include(${CMAKE_CURRENT_LIST_DIR}/ZvComponentCheck.cmake)

# Subsystem 1: logging and base utilities.
zv_component(logging FOLDER libs/logging LAYER 1 KIND library BUILT)
zv_component(foundation FOLDER foundation LAYER 1 KIND library BUILT LINKS logging)
zv_component(testsupport FOLDER testsupport LAYER 1 KIND test BUILT LINKS logging foundation)
zv_component(qtpromise FOLDER libs/qtpromise LAYER 1 KIND glue BUILT)
# The applications' single-instance control (our own, on QLockFile and QLocalServer).
zv_component(singleapplication FOLDER libs/singleapplication LAYER 1 KIND glue BUILT UI LINKS logging)
# Subsystem 2: property system.
zv_component(properties FOLDER properties LAYER 2 KIND library BUILT LINKS foundation logging)
# Subsystem 3: tools library.
zv_component(planedata FOLDER libs/planedata LAYER 3 KIND glue BUILT)
zv_component(zvpaths FOLDER libs/zvpaths LAYER 3 KIND glue BUILT LINKS foundation)
zv_component(zvtools FOLDER zvtools LAYER 3 KIND library BUILT LINKS properties foundation logging)
# Subsystem 4: key-value property store.
zv_component(propstore FOLDER propstore LAYER 4 KIND library BUILT LINKS zvtools properties foundation logging)
# Subsystem 5: compute support.
zv_component(zvmemory FOLDER libs/memory LAYER 5 KIND glue BUILT)
zv_component(gputypes FOLDER libs/cuda/gputypes LAYER 5 KIND glue BUILT)
zv_component(zv_gpu_parallel FOLDER libs/cuda LAYER 5 KIND glue BUILT)
zv_component(cuda FOLDER libs/cuda LAYER 5 KIND library BUILT LINKS foundation logging)
zv_component(zvmath FOLDER math LAYER 5 KIND library BUILT LINKS zvtools logging)
zv_component(parallel FOLDER parallel LAYER 5 KIND library BUILT)
zv_component(gpumath FOLDER libs/gpumath LAYER 5 KIND library BUILT LINKS cuda)
# Subsystems 6 and 7: definitions.
zv_component(definitions FOLDER definitions LAYER 6 KIND library BUILT
  LINKS propstore zvmath zvtools properties foundation logging)
# Subsystem 8: frame data and serialization.
zv_component(framestore FOLDER framestore LAYER 8 KIND library BUILT
  LINKS definitions zvmath zvtools properties logging)
# Subsystem 9: diagnostics and crash handling.
zv_component(crashguard FOLDER libs/crashguard LAYER 9 KIND library BUILT LINKS logging)
zv_component(diagnostics FOLDER libs/diagnostics LAYER 9 KIND library BUILT
  LINKS definitions zvtools foundation logging)
# Subsystems 10 and 11: processing chains and algorithms.
zv_component(algochain FOLDER algochain LAYER 10 KIND library BUILT
  LINKS framestore diagnostics parallel definitions zvmath zvtools properties cuda logging)
# Subsystem 12: processing back-end.
# cuda: the compute set-up chooses the GPU beside installing the scheduler.
zv_component(processing FOLDER processing LAYER 12 KIND library BUILT
  LINKS algochain framestore definitions zvtools properties cuda logging)
# Subsystem 13: legacy volume buffer codecs.
zv_component(volcodec FOLDER volcodec LAYER 13 KIND library BUILT LINKS zvtools logging)
# Subsystems 14 to 16: archives, vol and xvol files.
zv_component(storage FOLDER storage LAYER 14 KIND library BUILT
  LINKS framestore volcodec definitions zvtools properties foundation logging)
# Subsystem 17: record database.
zv_component(record_store FOLDER record_store LAYER 17 KIND library BUILT
  LINKS storage diagnostics framestore definitions zvmath propstore zvtools properties foundation logging)
# Subsystem 18: networking, object store, cryptography.
zv_component(crypto FOLDER libs/crypto LAYER 18 KIND library BUILT LINKS definitions foundation logging)
# crypto: the local API checks an updater package's signature again on the bytes it installs.
zv_component(networking FOLDER networking LAYER 18 KIND library BUILT
  LINKS definitions crypto zvtools foundation logging)
zv_component(cloud FOLDER libs/cloud LAYER 18 KIND library BUILT LINKS zvtools logging)
# Subsystems 19 and 20: control unit, camera, stage and fluorescence drivers.
zv_component(hardware FOLDER hardware LAYER 19 KIND library BUILT
  LINKS definitions zvmath zvtools properties foundation logging)
# The optical bench behind the emulated camera. Glue, no longer test support: the acquisition
# window's emulated instrument renders its camera from it (recorded frames cannot answer a
# calibration), so the system assembly links it; the tests and benchmarks keep using it.
zv_component(hardware_testbench FOLDER hardware/testbench LAYER 19 KIND glue BUILT
  LINKS hardware cuda definitions zvtools logging)
# Subsystems 21 to 23: the microscope layer. Acquisition reaches the hardware only through it.
zv_component(devices FOLDER devices LAYER 21 KIND library BUILT
  LINKS networking cloud crypto hardware algochain diagnostics framestore cuda definitions zvmath zvtools properties
        foundation logging)
# Subsystems 24 and 25: acquisition.
zv_component(acquisition FOLDER acquisition LAYER 24 KIND library BUILT
  LINKS devices algochain diagnostics framestore cuda definitions zvmath zvtools properties foundation logging)
# Subsystem 26: stains and post-processing management.
zv_component(api FOLDER api LAYER 26 KIND library BUILT
  LINKS processing storage algochain framestore definitions zvtools properties logging)
# Subsystem 27: embedded Python.
zv_component(zvpython FOLDER libs/python LAYER 27 KIND library BUILT LINKS logging foundation)
# The shared support of every Python module (27, 36, 37): sibling imports, native stream redirect.
# zvpython: the futures a module hands to Python (pymodule/Future.h, for modules that link zvpython).
zv_component(pymodule FOLDER libs/pymodule LAYER 27 KIND glue BUILT LINKS zvpython)
zv_component(InterpPy FOLDER libs/python/python LAYER 27 KIND module BUILT LINKS zvpython logging)
# Subsystem 28: rendering.
zv_component(rendering FOLDER rendering LAYER 28 KIND library BUILT LINKS framestore zvtools properties logging)
# Subsystem 29: export.
zv_component(export_core FOLDER export_core LAYER 29 KIND library BUILT
  LINKS api rendering processing storage framestore definitions zvtools properties foundation logging)
# Subsystem 30: shared widgets and export wizard.
zv_component(gui FOLDER libs/gui LAYER 30 KIND library BUILT UI LINKS zvpython zvtools logging)
zv_component(exportwizard FOLDER exportwizard LAYER 30 KIND library BUILT UI LINKS export_core definitions foundation)
# Subsystem 31: system assembly.
zv_component(system FOLDER system LAYER 31 KIND library BUILT
  LINKS acquisition record_store export_core api devices networking hardware storage algochain diagnostics
        framestore definitions zvmath zvtools properties foundation cuda logging)
# Subsystem 32: update.
# cloud: the remote gateway holds an object-store client; crypto: updater packages are signed.
zv_component(update FOLDER update LAYER 32 KIND library BUILT LINKS networking cloud crypto zvtools foundation logging)
zv_component(KelvoUpdater FOLDER executables/update/updater LAYER 32 KIND program BUILT
  LINKS crashguard update networking cloud storage definitions zvtools foundation logging)
# Subsystem 33: data operations.
zv_component(data_ops FOLDER data_ops LAYER 33 KIND library BUILT
  LINKS record_store algochain storage framestore definitions zvtools properties foundation logging)
# Subsystems 34 and 35: analysis engine.
zv_component(kelvo_analytics FOLDER kelvo_analytics LAYER 34 KIND library BUILT
  LINKS crypto data_ops record_store networking storage framestore definitions propstore zvtools properties
        foundation logging)
# Subsystem 36: base library bindings: each module links the library it exposes and its base libraries.
zv_component(LoggingPy FOLDER libs/logging/python LAYER 36 KIND module BUILT LINKS logging)
# definitions: the user data folder that holds features.json.
zv_component(FoundationPy FOLDER foundation/python LAYER 36 KIND module BUILT LINKS foundation definitions logging)
zv_component(ZvToolsPy FOLDER zvtools/python LAYER 36 KIND module BUILT LINKS zvtools properties foundation logging)
# zvtools: the JSON reader of property texts.
zv_component(PropertiesPy FOLDER properties/python LAYER 36 KIND module BUILT LINKS properties zvtools foundation logging)
zv_component(DefinitionsPy FOLDER definitions/python LAYER 36 KIND module BUILT
  LINKS definitions propstore zvmath zvtools properties foundation logging)
zv_component(FrameStorePy FOLDER framestore/python LAYER 36 KIND module BUILT
  LINKS framestore definitions zvmath zvtools properties logging)
zv_component(StoragePy FOLDER storage/python LAYER 36 KIND module BUILT
  LINKS storage framestore volcodec definitions zvtools properties foundation logging)
zv_component(RecordStorePy FOLDER record_store/python LAYER 36 KIND module BUILT
  LINKS record_store storage diagnostics framestore definitions zvmath propstore zvtools properties foundation
        logging)
zv_component(DataOpsPy FOLDER data_ops/python LAYER 36 KIND module BUILT
  LINKS data_ops zvpython record_store algochain storage framestore definitions zvtools properties foundation logging)
# Subsystem 37: instrument and analysis bindings: as above, plus zvpython where they wait on Python futures.
zv_component(SystemPy FOLDER system/python LAYER 37 KIND module BUILT UI
  LINKS system zvpython acquisition record_store export_core api devices networking hardware storage algochain
        diagnostics framestore definitions gui processing zvmath zvtools properties foundation cuda logging)
zv_component(AcquisitionPy FOLDER acquisition/python LAYER 37 KIND module BUILT
  LINKS acquisition zvpython system data_ops storage devices algochain diagnostics framestore cuda definitions zvmath
        zvtools properties foundation logging)
zv_component(DevicesPy FOLDER devices/python LAYER 37 KIND module BUILT
  LINKS devices zvpython cloud crypto hardware algochain diagnostics framestore cuda definitions zvmath zvtools
        properties foundation logging)
zv_component(HardwarePy FOLDER hardware/python LAYER 37 KIND module BUILT
  LINKS hardware zvpython definitions zvmath zvtools properties foundation logging)
zv_component(AlgoChainPy FOLDER algochain/python LAYER 37 KIND module BUILT
  LINKS algochain zvpython framestore diagnostics parallel definitions zvtools properties cuda logging)
zv_component(KelvoAnalyticsPy FOLDER kelvo_analytics/python LAYER 37 KIND module BUILT
  LINKS kelvo_analytics zvpython crypto data_ops record_store networking storage framestore definitions propstore
        zvtools properties foundation logging)
# The test-only Python module of the module tests (native writes, running state machines, images,
# recording prompts), beside the pytest plugin zv_pytest.
zv_component(_zv_testsupport FOLDER testsupport/python LAYER 37 KIND test BUILT)
# Subsystems 38 and 39: acquisition application main window, panels and views.
# networking: the analysis application's user-interface notifier (KelvoUiImpl) implements the
# local API's KelvoUi.
zv_component(sarnikui FOLDER sarnikui LAYER 38 KIND library BUILT UI
  LINKS acquisition exportwizard gui export_core api devices processing algochain storage rendering framestore
        cuda definitions zvtools properties foundation logging networking)
# Subsystem 40: web user interface.
zv_component(webpanel FOLDER webpanel LAYER 40 KIND library BUILT UI
  LINKS acquisition kelvo_analytics gui exportwizard data_ops record_store api devices networking storage
        framestore definitions zvtools properties foundation logging)
# Subsystem 41: the applications.
# The start that both applications share: the crash guard; the logging (gui: the stored logger
# levels; zvtools: Qt's messages into the log) and the compute set-up (processing).
zv_component(appentry FOLDER executables/entry LAYER 41 KIND glue BUILT UI
  LINKS crashguard gui processing definitions zvtools foundation logging)
zv_component(Kelvo FOLDER executables/Kelvo LAYER 41 KIND program BUILT UI
  LINKS appentry singleapplication webpanel sarnikui system acquisition devices hardware processing gui kelvo_analytics
        zvpython networking algochain diagnostics storage framestore cuda definitions zvpaths zvtools foundation logging
        crashguard)
zv_component(Sarnik FOLDER executables/Sarnik LAYER 41 KIND program BUILT UI
  LINKS sarnikui system gui zvpython acquisition devices hardware storage processing algochain framestore
        crashguard definitions zvtools foundation cuda logging)
# Fuzzing harnesses of the readers of outside input (ZV_FUZZ=ON): test-only, above everything.
zv_component(fuzz FOLDER fuzz LAYER 99 KIND test)
