import type { KeyboardEvent } from "react";
import type { Theme } from "@mui/material/styles";
import { alpha } from "../../theme/colour";

/** The look of a clickable list row; `selected` tints it with the accent. */
export const selectableRowSx = (selected: boolean) => (t: Theme) => ({
  display: "flex",
  alignItems: "center",
  borderRadius: "12px",
  cursor: "pointer",
  backgroundColor: selected ? alpha(t.palette.primary.main, 0.18) : "transparent",
  "&:hover": { backgroundColor: alpha(t.palette.primary.main, selected ? 0.22 : 0.08) },
});

/** Enter and space act as a click on a row that is not a button element. */
export const activateOnKey = (fn: () => void) => (e: KeyboardEvent) => {
  if (e.key !== "Enter" && e.key !== " ") return;
  e.preventDefault();
  fn();
};
