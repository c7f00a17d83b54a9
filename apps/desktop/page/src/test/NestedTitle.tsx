import { useNestedPageTop } from "../page/nested";

/** Stands in for the title bar's back button: the top nested page's title, clicking goes back. */
export function NestedTitle() {
  const top = useNestedPageTop();
  return top ? (
    <button data-testid="back" onClick={top.onBack}>
      {top.title}
    </button>
  ) : null;
}
