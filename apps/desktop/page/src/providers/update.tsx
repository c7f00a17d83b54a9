import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke, subscribe } from "../bridge/bridge";
import type { AppError } from "../command/appError";
import { UpdateDialog } from "../update/UpdateDialog";

export type UpdatePhase =
  | "idle"
  | "checking"
  | "upToDate"
  | "available"
  | "downloading"
  | "verifying"
  | "ready"
  | "applying"
  | "failed";

export interface UpdateStatus {
  phase: UpdatePhase;
  currentVersion: string;
  latestVersion: string | null;
  notes: string | null;
  changelog: string[];
  critical: boolean;
  belowMinSupported: boolean;
  forced: boolean;
  forceTitle: string | null;
  forceNotes: string | null;
  forceChangelog: string[];
  totalBytes: number;
  doneBytes: number;
  fraction: number;
  speedBps: number;
  etaSeconds: number | null;
  error: AppError | null;
}

export interface UpdateActions {
  check(auto?: boolean): Promise<void>;
  download(): Promise<void>;
  cancel(): Promise<void>;
  apply(): Promise<void>;
  skip(): Promise<void>;
  openDialog(): void;
  closeDialog(): void;
}

const ViewContext = createContext<{ view: UpdateStatus | null; open: boolean } | null>(null);
const ActionsContext = createContext<UpdateActions | null>(null);

export function useUpdateView(): { view: UpdateStatus | null; open: boolean } {
  return useContext(ViewContext) ?? { view: null, open: false };
}

export function useUpdateActions(): UpdateActions {
  const a = useContext(ActionsContext);
  if (!a) throw new Error("useUpdateActions 必须在 <UpdateProvider> 内使用");
  return a;
}

export function UpdateProvider({ autoCheck, children }: { autoCheck: boolean; children?: ReactNode }) {
  const [view, setView] = useState<UpdateStatus | null>(null);
  const [open, setOpen] = useState(false);
  const alive = useRef(true);
  const viewRef = useRef<UpdateStatus | null>(null);
  viewRef.current = view;

  const take = useCallback((s: unknown) => {
    if (alive.current && s && typeof s === "object") setView(s as UpdateStatus);
  }, []);

  useEffect(() => {
    alive.current = true;
    const release = subscribe("update://state", take);
    invoke("update_status").then(take, () => {});
    if (autoCheck) invoke("update_check", { auto: true }).then(take, () => {});
    return () => {
      alive.current = false;
      release();
    };
    // Start-up only: a later change of the setting does not re-run the automatic check.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const forced = view?.forced ?? false;
  const phase = view?.phase;
  useEffect(() => {
    if (forced || phase === "available") setOpen(true);
  }, [forced, phase]);

  const actions = useMemo<UpdateActions>(
    () => ({
      check: async (auto = false) => {
        if (!auto) setOpen(true);
        await invoke("update_check", { auto }).then(take, () => {});
      },
      download: async () => void (await invoke("update_download").then(take, () => {})),
      cancel: async () => void (await invoke("update_cancel").catch(() => {})),
      apply: async () => void (await invoke("update_apply").catch(() => {})),
      skip: async () => {
        const latest = viewRef.current?.latestVersion;
        if (!latest) return;
        try {
          take(await invoke("update_skip", { version: latest }));
          setOpen(false);
        } catch {
          /* the dialog stays open */
        }
      },
      openDialog: () => setOpen(true),
      closeDialog: () => setOpen(false),
    }),
    [take],
  );

  const viewValue = useMemo(() => ({ view, open }), [view, open]);
  return (
    <ActionsContext.Provider value={actions}>
      <ViewContext.Provider value={viewValue}>
        {children}
        <UpdateDialog />
      </ViewContext.Provider>
    </ActionsContext.Provider>
  );
}
