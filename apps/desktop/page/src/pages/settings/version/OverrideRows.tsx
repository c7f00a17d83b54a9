// The rows of the version's launch tab: each follows the global value (stored as nothing) or holds
// a value of its own, and shows what the global value is.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Box, MenuItem, Select, Slider, Switch, TextField } from "@mui/material";
import { CollapseBox } from "../../../widgets/CollapseBox";
import { NumberField } from "../../../settings/controls";

export function RowTexts({ title, note }: { title: string; note: ReactNode }) {
  return (
    <Box sx={{ minWidth: 0, flex: 1 }}>
      <Box sx={{ fontSize: 13 }}>{title}</Box>
      <Box sx={{ fontSize: 11.5, color: "text.secondary", wordBreak: "break-all" }}>{note}</Box>
    </Box>
  );
}

/** A row with its switch; the editor opens beside the switch (short ones) or under the row. */
export function OverrideRow({
  title,
  note,
  on,
  onToggle,
  editor,
  placement,
}: {
  title: string;
  note: ReactNode;
  on: boolean;
  onToggle: (on: boolean) => void;
  editor: ReactNode;
  placement: "beside" | "below";
}) {
  const toggle = (
    <Switch
      size="small"
      checked={on}
      onChange={(e) => onToggle(e.target.checked)}
      slotProps={{ input: { "aria-label": `${title}只对这个版本生效` } }}
    />
  );
  return (
    <Box className="kvr-setting-row" sx={{ px: "16px", py: "10px" }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: "16px" }}>
        <RowTexts title={title} note={note} />
        {placement === "beside" && (
          <CollapseBox open={on} axis="x">
            <Box sx={{ display: "flex", alignItems: "center", gap: "8px", pr: "8px" }}>{editor}</Box>
          </CollapseBox>
        )}
        {toggle}
      </Box>
      {placement === "below" && (
        <CollapseBox open={on}>
          <Box sx={{ pt: "10px" }}>{editor}</Box>
        </CollapseBox>
      )}
    </Box>
  );
}

/**
 * The edited copy of a text box's value: replaced by a new value unless the box is focused, and
 * handed over on commit only when it differs from the value.
 */
export function useCommittedText(value: string, onCommit: (text: string) => void) {
  const [text, setText] = useState(value);
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(value);
  }, [value]);
  const commit = () => {
    if (text !== value) onCommit(text);
  };
  return {
    text,
    commit,
    boxProps: {
      value: text,
      onChange: (e: { target: { value: string } }) => setText(e.target.value),
      onFocus: () => {
        focused.current = true;
      },
      onBlur: () => {
        focused.current = false;
        commit();
      },
    },
  };
}

/** A two-line box that commits on leaving it or on Ctrl+Enter, never on a plain Enter. */
export function ArgumentsField({
  label,
  placeholder,
  note,
  value,
  onCommit,
}: {
  label: string;
  placeholder: string;
  note?: string;
  value: string;
  onCommit: (text: string) => void;
}) {
  const { commit, boxProps } = useCommittedText(value, onCommit);
  return (
    <TextField
      fullWidth
      multiline
      rows={2}
      size="small"
      label={label}
      placeholder={placeholder}
      helperText={note}
      {...boxProps}
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          commit();
        }
      }}
    />
  );
}

export function SmallSelect<V extends string>({
  label,
  value,
  options,
  onChange,
  width,
}: {
  label: string;
  value: V | "";
  options: { value: V; label: string }[];
  onChange: (v: V) => void;
  width: number;
}) {
  return (
    <Select
      size="small"
      value={options.some((o) => o.value === value) ? value : ""}
      onChange={(e) => onChange(e.target.value as V)}
      inputProps={{ "aria-label": label }}
      sx={{ width, fontSize: 13 }}
    >
      {options.map((o) => (
        <MenuItem key={o.value} value={o.value} sx={{ fontSize: 13 }}>
          {o.label}
        </MenuItem>
      ))}
    </Select>
  );
}

/** Slider and number box of a version's own memory size, in MB. */
export function MemoryEditor({ value, onChange }: { value: number; onChange: (mb: number) => void }) {
  const [local, setLocal] = useState(value);
  const dragging = useRef(false);
  useEffect(() => {
    if (!dragging.current) setLocal(value);
  }, [value]);
  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: "12px" }}>
      <Slider
        size="small"
        min={512}
        max={32768}
        step={256}
        value={Math.min(32768, Math.max(512, local))}
        onChange={(_, v) => {
          dragging.current = true;
          setLocal(v as number);
        }}
        onChangeCommitted={(_, v) => {
          dragging.current = false;
          setLocal(v as number);
          if (v !== value) onChange(v as number);
        }}
        slotProps={{ input: { "aria-label": "内存分配" } }}
        sx={{ flex: 1, minWidth: 180 }}
      />
      <NumberField label="内存分配" width={96} min={512} max={65536} value={value} onChange={onChange} />
      <Box sx={{ fontSize: 12, color: "text.secondary" }}>MB</Box>
    </Box>
  );
}
