// Rows of the settings forms. They never call a command: switches and drop-downs hand over at once,
// typed values when the field is left, sliders on release; the owner decides what handing over means.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Box, Button, Card, MenuItem, Select, Slider, Switch, TextField } from "@mui/material";
import { alpha } from "../theme/colour";

export function SettingsCard({
  title,
  description,
  children,
  tone = "default",
}: {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  tone?: "default" | "danger";
}) {
  return (
    <Card
      variant="outlined"
      sx={[
        { "& > .kvr-setting-row + .kvr-setting-row": { borderTop: 1, borderColor: "divider" } },
        tone === "danger" &&
          ((t) => ({ borderColor: alpha(t.palette.error.main, 0.35), backgroundColor: alpha(t.palette.error.main, 0.07) })),
      ]}
    >
      <Box sx={{ px: "16px", pt: "12px", pb: "6px" }}>
        <Box sx={{ fontSize: 13.5, fontWeight: 600 }}>{title}</Box>
        {description && <Box sx={{ fontSize: 11.5, color: "text.secondary" }}>{description}</Box>}
      </Box>
      {children}
    </Card>
  );
}

export function SettingRow({
  title,
  description,
  control,
  block = false,
}: {
  title: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  block?: boolean;
}) {
  const texts = (
    <Box sx={{ minWidth: 0, flex: block ? undefined : 1 }}>
      <Box sx={{ fontSize: 13.5 }}>{title}</Box>
      {description && <Box sx={{ fontSize: 11.5, color: "text.secondary", mt: "2px" }}>{description}</Box>}
    </Box>
  );
  return (
    <Box
      className="kvr-setting-row"
      sx={{
        px: "16px",
        py: "10px",
        display: "flex",
        ...(block ? { flexDirection: "column", gap: "8px" } : { alignItems: "center", gap: "16px" }),
      }}
    >
      {texts}
      {control !== undefined && (
        <Box sx={{ display: "flex", alignItems: "center", gap: "8px", flexShrink: 0, ...(block ? { width: "100%" } : {}) }}>
          {control}
        </Box>
      )}
    </Box>
  );
}

export function SwitchRow(props: {
  title: string;
  description?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <SettingRow
      title={props.title}
      description={props.description}
      control={
        <Switch
          size="small"
          checked={props.checked}
          disabled={props.disabled}
          onChange={(e) => props.onChange(e.target.checked)}
          slotProps={{ input: { "aria-label": props.title } }}
        />
      }
    />
  );
}

export function SelectRow<V extends string>(props: {
  title: string;
  description?: ReactNode;
  value: V;
  options: { value: V; label: string }[];
  onChange: (value: V) => void;
  width?: number;
  disabled?: boolean;
}) {
  return (
    <SettingRow
      title={props.title}
      description={props.description}
      control={
        <Select
          size="small"
          value={props.value}
          disabled={props.disabled}
          onChange={(e) => props.onChange(e.target.value as V)}
          inputProps={{ "aria-label": props.title }}
          sx={{ width: props.width ?? 190, fontSize: 13 }}
        >
          {props.options.map((o) => (
            <MenuItem key={o.value} value={o.value} sx={{ fontSize: 13 }}>
              {o.label}
            </MenuItem>
          ))}
        </Select>
      }
    />
  );
}

/** Reads a typed number: trimmed, rounded half up, clamped; null when it is not a finite number. */
export function commitNumber(text: string, min?: number, max?: number): number | null {
  const v = Number(text.trim());
  if (!Number.isFinite(v)) return null;
  let n = Math.floor(v + 0.5);
  if (min !== undefined) n = Math.max(min, n);
  if (max !== undefined) n = Math.min(max, n);
  return n;
}

export function NumberField(props: {
  value: number;
  onChange: (n: number) => void;
  min?: number;
  max?: number;
  width?: number;
  disabled?: boolean;
  label: string;
}) {
  const [text, setText] = useState(String(props.value));
  const focused = useRef(false);
  const abandoning = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(String(props.value));
  }, [props.value]);

  const commit = () => {
    const n = commitNumber(text, props.min, props.max);
    if (n === null) {
      setText(String(props.value));
      return;
    }
    setText(String(n));
    if (n !== props.value) props.onChange(n);
  };

  return (
    <TextField
      size="small"
      // A text box: a number box would turn typed letters into "" and so into 0.
      value={text}
      disabled={props.disabled}
      onChange={(e) => setText(e.target.value)}
      onFocus={() => (focused.current = true)}
      onBlur={() => {
        focused.current = false;
        if (abandoning.current) {
          abandoning.current = false;
          setText(String(props.value));
          return;
        }
        commit();
      }}
      onKeyDown={(e) => {
        const input = e.target as HTMLInputElement;
        if (e.key === "Enter") input.blur();
        else if (e.key === "Escape") {
          abandoning.current = true;
          input.blur();
        }
      }}
      slotProps={{ htmlInput: { "aria-label": props.label, inputMode: "numeric", min: props.min, max: props.max } }}
      sx={{ width: props.width ?? 120 }}
    />
  );
}

export function NumberRow(props: {
  title: string;
  description?: ReactNode;
  value: number;
  onChange: (n: number) => void;
  min?: number;
  max?: number;
  unit?: string;
  width?: number;
  disabled?: boolean;
}) {
  return (
    <SettingRow
      title={props.title}
      description={props.description}
      control={
        <>
          <NumberField
            label={props.title}
            value={props.value}
            onChange={props.onChange}
            min={props.min}
            max={props.max}
            width={props.width}
            disabled={props.disabled}
          />
          {props.unit && <Box sx={{ fontSize: 12, color: "text.secondary", minWidth: 22 }}>{props.unit}</Box>}
        </>
      }
    />
  );
}

export function SliderRow(props: {
  title: string;
  description?: ReactNode;
  value: number;
  onChange: (n: number) => void;
  min: number;
  max: number;
  step?: number;
  format?: (v: number) => string;
  width?: number;
}) {
  const [local, setLocal] = useState(props.value);
  const dragging = useRef(false);
  useEffect(() => {
    if (!dragging.current) setLocal(props.value);
  }, [props.value]);
  const width = props.width ?? 220;
  return (
    <SettingRow
      title={props.title}
      description={props.description}
      control={
        <Box sx={{ width: width + 74, display: "flex", alignItems: "center", gap: "14px" }}>
          <Slider
            size="small"
            value={local}
            min={props.min}
            max={props.max}
            step={props.step ?? 1}
            onChange={(_, v) => {
              dragging.current = true;
              setLocal(v as number);
            }}
            onChangeCommitted={(_, v) => {
              dragging.current = false;
              const n = v as number;
              setLocal(n);
              if (n !== props.value) props.onChange(n);
            }}
            slotProps={{ input: { "aria-label": props.title } }}
            sx={{ flex: 1 }}
          />
          <Box sx={{ fontSize: 12, color: "text.secondary", minWidth: 60, textAlign: "right", fontVariantNumeric: "tabular-nums" }}>
            {props.format ? props.format(local) : local}
          </Box>
        </Box>
      }
    />
  );
}

export function TextRow(props: {
  title: string;
  description?: ReactNode;
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  multiline?: boolean;
  rows?: number;
  disabled?: boolean;
}) {
  const [text, setText] = useState(props.value);
  const focused = useRef(false);
  const abandoning = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(props.value);
  }, [props.value]);
  return (
    <Box className="kvr-setting-row" sx={{ px: "16px", py: "10px" }}>
      <TextField
        fullWidth
        size="small"
        label={props.title}
        helperText={props.description}
        placeholder={props.placeholder}
        multiline={props.multiline}
        rows={props.multiline ? (props.rows ?? 3) : undefined}
        disabled={props.disabled}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onFocus={() => (focused.current = true)}
        onBlur={() => {
          focused.current = false;
          if (abandoning.current) {
            abandoning.current = false;
            setText(props.value);
            return;
          }
          if (text !== props.value) props.onChange(text);
        }}
        onKeyDown={(e) => {
          const input = e.target as HTMLInputElement;
          if (e.key === "Enter" && !props.multiline) input.blur();
          else if (e.key === "Escape") {
            abandoning.current = true;
            input.blur();
          }
        }}
      />
    </Box>
  );
}

export function ValueRow(props: { title: string; description?: ReactNode; value: string; action?: ReactNode }) {
  return (
    <SettingRow
      title={props.title}
      description={props.description}
      control={
        <Box sx={{ maxWidth: 460, display: "flex", alignItems: "center", gap: "8px" }}>
          <Box sx={{ fontSize: 12, color: "text.secondary", textAlign: "right", wordBreak: "break-all" }}>{props.value}</Box>
          {props.action}
        </Box>
      }
    />
  );
}

export function ActionRow(props: { title: string; description?: ReactNode; controls: ReactNode }) {
  return <SettingRow title={props.title} description={props.description} control={props.controls} />;
}

export function ConfirmActionRow(props: {
  title: string;
  description?: ReactNode;
  label: string;
  confirmLabel?: string;
  confirming?: boolean;
  onAction: () => void;
}) {
  const confirming = props.confirming ?? false;
  return (
    <SettingRow
      title={props.title}
      description={props.description}
      control={
        <Button size="small" color="error" variant={confirming ? "contained" : "text"} onClick={props.onAction}>
          {confirming ? (props.confirmLabel ?? "确认") : props.label}
        </Button>
      }
    />
  );
}
