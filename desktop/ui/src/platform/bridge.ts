// The page's only link to the desktop shell. Everything else in the interface
// calls `invoke` and `listen`; nothing else knows how a call travels.
//
// Two transports:
//  - the real window (WebKitGTK): a script message handler with reply named
//    "vorlen". The reply is a JSON text {"ok":true,"value":...} or
//    {"ok":false,"error":"..."}. Events arrive through
//    globalThis.__vorlenBridgeEmit(name, payloadJson), called by the shell
//    with both values as arguments (never spliced into script text).
//  - the test harness: POST /__bridge/invoke with {"cmd","args"} answering
//    the same reply object, and a Server-Sent Events stream at
//    /__bridge/events whose messages carry {"event","payload"}.
// Unit tests replace the transport with `setBridgeTransport`.

/** Framework operations the page uses; the shell grants these and nothing else. */
export const FRAMEWORK_COMMANDS = {
  desktopCall: "desktop_call",
  dialogOpen: "plugin:dialog|open",
  updaterCheck: "plugin:updater|check",
  updaterDownloadAndInstall: "plugin:updater|download_and_install",
  resourcesClose: "plugin:resources|close",
  processRestart: "plugin:process|restart",
  eventListen: "plugin:event|listen",
} as const;

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface BridgeTransport {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

interface BridgeReply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

/** Turns the shell's reply (object or JSON text) into a value or a thrown Error. */
export function unwrapReply(raw: unknown): unknown {
  let reply: unknown = raw;
  if (typeof reply === "string") {
    try {
      reply = JSON.parse(reply);
    } catch {
      throw new Error("bridge: reply is not JSON");
    }
  }
  if (typeof reply !== "object" || reply === null || typeof (reply as BridgeReply).ok !== "boolean") {
    throw new Error("bridge: malformed reply");
  }
  const r = reply as BridgeReply;
  if (r.ok) return r.value ?? null;
  throw new Error(typeof r.error === "string" ? r.error : "bridge: call refused");
}

/** Per-event handler sets; dispatch only reaches events someone listened to. */
class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): Unlisten {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return () => {
      const current = this.handlers.get(event);
      current?.delete(handler);
      if (current && current.size === 0) this.handlers.delete(event);
    };
  }

  has(event: string): boolean {
    return this.handlers.has(event);
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        // One broken handler must not stop the others from seeing the event.
        console.error("bridge: event handler failed", error);
      }
    }
  }
}

interface WebkitHandler {
  postMessage(message: { cmd: string; args: object }): Promise<unknown>;
}

function webkitHandler(): WebkitHandler | undefined {
  const w = globalThis as unknown as {
    webkit?: { messageHandlers?: { vorlen?: WebkitHandler } };
  };
  return w.webkit?.messageHandlers?.vorlen;
}

type EmitFunction = (name: string, payloadJson: string) => void;

export function createWebkitTransport(handler: WebkitHandler): BridgeTransport {
  const hub = new EventHub();
  const emit: EmitFunction = (name, payloadJson) => {
    if (typeof name !== "string" || !hub.has(name)) return;
    let payload: unknown;
    try {
      payload = JSON.parse(String(payloadJson));
    } catch {
      console.error("bridge: dropped event with unreadable payload", name);
      return;
    }
    hub.dispatch(name, payload);
  };
  (globalThis as unknown as { __vorlenBridgeEmit?: EmitFunction }).__vorlenBridgeEmit = emit;

  const invoke = async (cmd: string, args: object): Promise<unknown> =>
    unwrapReply(await handler.postMessage({ cmd, args }));

  return {
    invoke,
    async listen(event, eventHandler) {
      const remove = hub.add(event, eventHandler);
      try {
        await invoke(FRAMEWORK_COMMANDS.eventListen, { event });
      } catch (error) {
        // The local registration still receives whatever the shell emits.
        console.error("bridge: event listen refused", error);
      }
      return remove;
    },
  };
}

export function createHttpTransport(baseUrl = ""): BridgeTransport {
  const hub = new EventHub();
  let source: EventSource | null = null;

  const ensureStream = () => {
    if (source || typeof EventSource === "undefined") return;
    source = new EventSource(`${baseUrl}/__bridge/events`);
    source.onmessage = (message: MessageEvent) => {
      let data: unknown;
      try {
        data = JSON.parse(String(message.data));
      } catch {
        return;
      }
      if (typeof data !== "object" || data === null) return;
      const { event, payload } = data as { event?: unknown; payload?: unknown };
      if (typeof event === "string") hub.dispatch(event, payload ?? null);
    };
  };

  const invoke = async (cmd: string, args: object): Promise<unknown> => {
    const response = await fetch(`${baseUrl}/__bridge/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args }),
    });
    if (!response.ok) throw new Error(`bridge: HTTP ${response.status}`);
    return unwrapReply(await response.text());
  };

  return {
    invoke,
    async listen(event, eventHandler) {
      ensureStream();
      const remove = hub.add(event, eventHandler);
      try {
        // The shell relays only events the page has asked for.
        await invoke(FRAMEWORK_COMMANDS.eventListen, { event });
      } catch (error) {
        console.error("bridge: event listen refused", error);
      }
      return remove;
    },
  };
}

let transport: BridgeTransport | null = null;

function currentTransport(): BridgeTransport {
  if (!transport) {
    const handler = webkitHandler();
    transport = handler ? createWebkitTransport(handler) : createHttpTransport();
  }
  return transport;
}

/** Replaces the transport (unit tests); null goes back to detection. */
export function setBridgeTransport(next: BridgeTransport | null): void {
  transport = next;
}

export function invoke(cmd: string, args: object): Promise<unknown> {
  try {
    return currentTransport().invoke(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  try {
    return currentTransport().listen(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}
