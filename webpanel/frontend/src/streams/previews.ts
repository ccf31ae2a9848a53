// Stored images from "previews": each request is answered at once with an identifier; the
// annotations arrive over the channel and the picture over the preview stream, its last 38 bytes
// the identifier. A request ends with both, or with noImageForRequest.

import { PreviewsBridge } from '../bridges';
import { call, Channel } from '../channel';
import { PropertyJson } from '../dom';
import { ImageStream, openImageStream, pngDataUrl } from './imageStream';

/** Length of a request identifier in braces. */
export const IDENTIFIER_LENGTH = 38;

export interface PreviewImage {
  url: string;
  metadata: PropertyJson;
}

interface Waiting {
  metadata?: PropertyJson;
  url?: string;
  done: (image: PreviewImage | null) => void;
}

export class PreviewClient {
  private readonly previews: PreviewsBridge;
  private readonly waiting = new Map<string, Waiting>();
  private stream: ImageStream | null = null;

  constructor(channel: Channel) {
    this.previews = channel.objects.previews;
    this.previews.imageMetaData.connect((uuid: string, metadata: PropertyJson) => {
      const entry = this.waiting.get(uuid);
      if (entry) {
        entry.metadata = metadata;
        this.settle(uuid);
      }
    });
    this.previews.noImageForRequest.connect((uuid: string) => this.end(uuid, null));
  }

  async open(): Promise<boolean> {
    this.stream = await openImageStream(this.previews, (bytes) => this.onMessage(bytes));
    return this.stream !== null;
  }

  async close(): Promise<void> {
    for (const uuid of Array.from(this.waiting.keys())) {
      void call(this.previews, 'cancelRequest', uuid);
      this.end(uuid, null);
    }
    await call(this.previews, 'stopStreaming');
    this.stream?.socket.close();
    this.stream = null;
  }

  riImage(cycle: number, location: PropertyJson, gridscanIndex: number, sizeX = 512): Promise<PreviewImage | null> {
    return this.request(call(this.previews, 'requestRiImage', cycle, location, gridscanIndex, sizeX));
  }

  fluoImage(
    cycle: number,
    location: PropertyJson,
    gridscanIndex: number,
    channel: string,
    sizeX = 512,
  ): Promise<PreviewImage | null> {
    return this.request(
      call(this.previews, 'requestFluoImage', cycle, location, gridscanIndex, channel, sizeX),
    );
  }

  segImage(
    resultId: number,
    cycle: number,
    location: PropertyJson,
    type: string,
    populationId = 0,
    sizeX = 512,
  ): Promise<PreviewImage | null> {
    return this.request(
      call(this.previews, 'requestImageFromSeg', resultId, cycle, location, sizeX, type, populationId),
    );
  }

  private async request(asked: Promise<string>): Promise<PreviewImage | null> {
    const uuid = await asked;
    if (!uuid) {
      return null;
    }
    return new Promise<PreviewImage | null>((done) => this.waiting.set(uuid, { done }));
  }

  private onMessage(bytes: ArrayBuffer): void {
    if (bytes.byteLength <= IDENTIFIER_LENGTH) {
      return;
    }
    const all = new Uint8Array(bytes);
    const uuid = new TextDecoder().decode(all.subarray(all.length - IDENTIFIER_LENGTH));
    const entry = this.waiting.get(uuid);
    if (!entry) {
      return;
    }
    entry.url = pngDataUrl(all.subarray(0, all.length - IDENTIFIER_LENGTH));
    this.settle(uuid);
  }

  private settle(uuid: string): void {
    const entry = this.waiting.get(uuid);
    if (entry && entry.metadata !== undefined && entry.url !== undefined) {
      this.end(uuid, { url: entry.url, metadata: entry.metadata });
    }
  }

  private end(uuid: string, image: PreviewImage | null): void {
    const entry = this.waiting.get(uuid);
    if (entry) {
      this.waiting.delete(uuid);
      entry.done(image);
    }
  }
}
