// A stand-in for the 3D renderer in jsdom, which has no WebGL: it records what the viewer asks of it.
export interface FakeCall {
  op: string;
  args: unknown[];
}

export const fakeViewers: FakeSkinViewer[] = [];
/** Set to make the next skin load fail, as a bad image does. */
export const fakeControl = { failNextSkin: false };

export class FakeSkinViewer {
  calls: FakeCall[] = [];
  options: Record<string, unknown>;
  controls = { enabled: false };
  zoom = 1;
  autoRotate = false;
  autoRotateSpeed = 0;
  animation: unknown = null;
  disposed = false;
  contextLost = false;
  renderer = { forceContextLoss: () => void (this.contextLost = true) };

  constructor(options: Record<string, unknown>) {
    this.options = options;
    fakeViewers.push(this);
  }

  loadSkin(url: string, options?: { model?: string }): Promise<void> {
    this.calls.push({ op: "loadSkin", args: [url, options?.model] });
    if (fakeControl.failNextSkin) {
      fakeControl.failNextSkin = false;
      return Promise.reject(new Error("bad image"));
    }
    return Promise.resolve();
  }

  loadCape(url: string | null): Promise<void> | void {
    this.calls.push({ op: "loadCape", args: [url] });
    return url === null ? undefined : Promise.resolve();
  }

  setSize(width: number, height: number) {
    this.calls.push({ op: "setSize", args: [width, height] });
  }

  dispose() {
    this.disposed = true;
  }
}

export class WalkingAnimation {
  headBobbing = false;
}

export const SkinViewer = FakeSkinViewer;
