import { FRAMEWORK_COMMANDS, invoke, listen } from "./bridge";

// The page's side of the framework updater and process plugins.

export interface UpdateHandle {
  rid: number;
  version: string;
  body: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

/** Event name under which the shell reports download progress of an update. */
export const UPDATER_DOWNLOAD_EVENT = "updater-download";

export interface UpdaterPlatform {
  check(): Promise<UpdateHandle | null>;
  downloadAndInstall(handle: UpdateHandle, onEvent: (event: DownloadEvent) => void): Promise<void>;
  close(handle: UpdateHandle): Promise<void>;
  restart(): Promise<void>;
}

function readHandle(value: unknown): UpdateHandle | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.version !== "string") return null;
  return {
    rid: typeof v.rid === "number" ? v.rid : 0,
    version: v.version,
    body: typeof v.body === "string" && v.body.length > 0 ? v.body : null,
  };
}

function readDownloadEvent(payload: unknown): DownloadEvent | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as { event?: unknown; data?: unknown };
  const data = (typeof p.data === "object" && p.data !== null ? p.data : {}) as Record<string, unknown>;
  switch (p.event) {
    case "Started":
      return { event: "Started", data: { contentLength: typeof data.contentLength === "number" ? data.contentLength : null } };
    case "Progress":
      return typeof data.chunkLength === "number" ? { event: "Progress", data: { chunkLength: data.chunkLength } } : null;
    case "Finished":
      return { event: "Finished" };
    default:
      return null;
  }
}

export const bridgeUpdater: UpdaterPlatform = {
  async check() {
    return readHandle(await invoke(FRAMEWORK_COMMANDS.updaterCheck, {}));
  },
  async downloadAndInstall(handle, onEvent) {
    const unlisten = await listen(UPDATER_DOWNLOAD_EVENT, (payload) => {
      const event = readDownloadEvent(payload);
      if (event) onEvent(event);
    });
    try {
      await invoke(FRAMEWORK_COMMANDS.updaterDownloadAndInstall, { rid: handle.rid });
    } finally {
      unlisten();
    }
  },
  async close(handle) {
    await invoke(FRAMEWORK_COMMANDS.resourcesClose, { rid: handle.rid });
  },
  async restart() {
    await invoke(FRAMEWORK_COMMANDS.processRestart, {});
  },
};
