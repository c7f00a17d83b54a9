import { useCallback, useLayoutEffect, useRef } from "react";

const positions = new Map<string, number>();

export function useScrollMemory<E extends HTMLElement = HTMLElement>(key: string) {
  const ref = useRef<E>(null);
  const save = useCallback(() => {
    if (ref.current) positions.set(key, ref.current.scrollTop);
  }, [key]);
  const restore = useCallback(() => {
    const stored = positions.get(key);
    if (ref.current && stored !== undefined) ref.current.scrollTop = stored;
  }, [key]);
  useLayoutEffect(() => restore(), [restore]);
  return { ref, save, restore };
}
