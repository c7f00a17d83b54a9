import type { ReactElement, ReactNode } from "react";
import { render } from "@testing-library/react";
import { ThemeProvider } from "@mui/material/styles";
import { buildTheme } from "../theme/buildTheme";

export function Themed({ children, mode = "light" }: { children?: ReactNode; mode?: "light" | "dark" }) {
  return <ThemeProvider theme={buildTheme(mode)}>{children}</ThemeProvider>;
}

export function renderThemed(ui: ReactElement) {
  return render(ui, { wrapper: ({ children }) => <Themed>{children}</Themed> });
}
