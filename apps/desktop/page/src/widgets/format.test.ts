import { describe, expect, it } from "vitest";
import { formatBytes, formatCount, formatDate, formatDateTime, formatEta, formatGb, formatLastPlayed, formatSpeed } from "./format";

describe("formatters", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [NaN, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [102_348.8, "100.0 KB"],
    [102_400, "100 KB"],
    [1536 * 1024, "1.5 MB"],
    [5 * 1024 ** 4, "5120 GB"],
  ])("formatBytes(%s) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [0, "0 B/s"],
    [Infinity, "0 B/s"],
    [2048, "2.0 KB/s"],
  ])("formatSpeed(%s) = %s", (n, text) => expect(formatSpeed(n)).toBe(text));

  it.each([
    [0, "即将完成"],
    [59, "59 秒"],
    [60, "1 分"],
    [61, "1 分 1 秒"],
    [3599, "59 分 59 秒"],
    [3600, "约 1 小时"],
    [7300, "约 2 小时"],
  ])("formatEta(%s) = %s", (s, text) => expect(formatEta(s)).toBe(text));

  it.each([
    [9_999, "9999"],
    [10_000, "1.0 万"],
    [123_456_789, "1.2 亿"],
    [0, "0"],
    [12.6, "13"],
  ])("formatCount(%s) = %s", (n, text) => expect(formatCount(n)).toBe(text));

  it.each([
    [4096, "4 GB"],
    [1536, "1.5 GB"],
    [3000, "2.9 GB"],
  ])("formatGb(%s) = %s", (mb, text) => expect(formatGb(mb)).toBe(text));

  it("formatLastPlayed", () => {
    const now = Date.UTC(2026, 5, 15, 12, 0, 0);
    const ago = (ms: number) => formatLastPlayed(now - ms, now);
    expect(formatLastPlayed(0, now)).toBe("还没启动过");
    expect(formatLastPlayed(null, now)).toBe("还没启动过");
    expect(formatLastPlayed(now + 5000, now)).toBe("刚刚");
    expect(ago(59_000)).toBe("刚刚");
    expect(ago(61_000)).toBe("1 分钟前");
    expect(ago(59 * 60_000)).toBe("59 分钟前");
    expect(ago(60 * 60_000)).toBe("1 小时前");
    expect(ago(29 * 86_400_000)).toBe("29 天前");
    expect(ago(30 * 86_400_000)).toBe(new Date(now - 30 * 86_400_000).toLocaleDateString());
  });

  it("formatDateTime and formatDate", () => {
    const iso = new Date(2024, 0, 5, 7, 3).toISOString();
    expect(formatDateTime(iso)).toBe("2024-01-05 07:03");
    expect(formatDate(iso)).toBe("2024-01-05");
    expect(formatDateTime("")).toBe("");
    expect(formatDateTime("not a date at all")).toBe("not a date");
    expect(formatDate("未知日期，稍后再看")).toBe("未知日期，稍后再看".slice(0, 10));
  });
});
