import type { ReactNode } from "react";
import { useUpdateView } from "../providers/update";

/** Makes everything inside inert while a forced update is pending; its box takes no layout. */
export function InertGate({ children }: { children?: ReactNode }) {
  const forced = useUpdateView().view?.forced === true;
  return (
    <div data-inert-gate="" style={{ display: "contents" }} inert={forced}>
      {children}
    </div>
  );
}
