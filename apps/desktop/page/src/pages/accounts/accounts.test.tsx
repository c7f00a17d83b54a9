import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Themed } from "../../test/render";
import { MockBridge, appError, fail } from "../../test/mockBridge";
import { AccountsPage, nextSelection } from "./AccountsPage";
import { SkinViewer } from "./SkinViewer";
import { fakeControl, fakeViewers, type FakeSkinViewer } from "./testing/fakeSkinview3d";
import type { AccountView } from "./types";
import { testAccount as account } from "./testing/accounts";

vi.mock("skinview3d", () => import("./testing/fakeSkinview3d"));


const skin = (model: "default" | "slim") => ({ skin: model === "slim" ? "QUxFWA==" : "U1RFVkU=", model, source: "offlineDefault" });

describe("nextSelection", () => {
  const a = account("a", false);
  const b = account("b", true);
  it.each([
    ["keeps a selection still listed", [a, b], "id-a", "id-a"],
    ["falls back to the active account", [a, b], "id-gone", "id-b"],
    ["then to the first", [a], null, "id-a"],
    ["else none", [], "id-a", null],
  ])("%s", (_, list, selected, want) => expect(nextSelection(list, selected)).toBe(want));
});

describe("AccountsPage", () => {
  let bridge: MockBridge;
  let accounts: AccountView[];
  beforeEach(() => {
    fakeViewers.length = 0;
    accounts = [account("Steve", true)];
    bridge = new MockBridge({
      account_list: () => accounts,
      skin_current: (a: Record<string, unknown>) => {
        const found = accounts.find((x) => x.id === a.accountId);
        return found ? skin(found.skinModel ?? "default") : fail(appError("notFound", "账号不存在", "没有这个账号"));
      },
    });
  });
  afterEach(() => bridge.dispose());

  const mount = (onChanged = vi.fn()) => {
    render(
      <Themed>
        <AccountsPage onChanged={onChanged} />
      </Themed>,
    );
    return onChanged;
  };
  const detail = () => screen.getByTestId("account-detail");

  it("adds an offline account by its trimmed name; a name of spaces cannot be sent", async () => {
    bridge.on("account_add_offline", (a: Record<string, unknown>) => {
      accounts = [...accounts.map((x) => ({ ...x, active: false })), account(a.name as string, true)];
      return null;
    });
    const onChanged = mount();
    const field = await screen.findByLabelText("玩家名");
    const add = screen.getByRole("button", { name: "添加" });
    fireEvent.change(field, { target: { value: "   " } });
    expect(add).toBeDisabled();
    fireEvent.submit(field.closest("form")!);
    await act(async () => {});
    expect(bridge.callsOf("account_add_offline")).toEqual([]);
    fireEvent.change(field, { target: { value: "  Alex_2 " } });
    fireEvent.click(add);
    await waitFor(() => expect(screen.getByText("我的账号（2）")).toBeInTheDocument());
    expect(bridge.callsOf("account_add_offline").map((c) => c.args)).toEqual([{ name: "Alex_2" }]);
    expect(field).toHaveValue("");
    expect(onChanged).toHaveBeenLastCalledWith(expect.objectContaining({ username: "Alex_2", active: true }));
  });

  it("keeps the typed name and shows the refusal in the helper line", async () => {
    bridge.on("account_add_offline", fail(appError("validation", "玩家名不对", "只能用 3–16 位字母、数字或下划线")));
    mount();
    const field = await screen.findByLabelText("玩家名");
    fireEvent.change(field, { target: { value: "a b" } });
    fireEvent.click(screen.getByRole("button", { name: "添加" }));
    expect(await screen.findByText("玩家名不对：只能用 3–16 位字母、数字或下划线")).toBeInTheDocument();
    expect(field).toHaveValue("a b");
    expect(field).toHaveAttribute("aria-invalid", "true");
  });

  it("after a login that needs a profile, sends the same server, email and password with the chosen profile", async () => {
    const answers: unknown[] = [
      { outcome: "needProfile", profiles: [{ id: "p1", name: "Ayu" }, { id: "p2", name: "Bee" }], serverUrl: "https://auth.test/api" },
    ];
    bridge.on("account_add_authlib", () => {
      const next = answers.shift();
      if (next) return next;
      accounts = [...accounts, account("Bee", true, { kind: "authlib", serverUrl: "https://auth.test/api", hasPassword: true })];
      return { outcome: "loggedIn", ...accounts.at(-1) };
    });
    mount();
    const login = await screen.findByRole("button", { name: "登录" });
    fireEvent.change(screen.getByLabelText("认证服务器"), { target: { value: " https://auth.test/api " } });
    fireEvent.change(screen.getByLabelText("邮箱"), { target: { value: " me@x.test " } });
    expect(login).toBeDisabled();
    fireEvent.change(screen.getByLabelText("密码"), { target: { value: " pass word " } });
    fireEvent.click(screen.getByLabelText("记住密码（之后可以一键刷新登录，不用重新输）"));
    fireEvent.click(login);
    expect(await screen.findByText("选择角色（https://auth.test/api）")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Bee" }));
    await waitFor(() => expect(screen.getByText("我的账号（2）")).toBeInTheDocument());
    const sent = bridge.callsOf("account_add_authlib").map((c) => c.args);
    const base = { serverUrl: "https://auth.test/api", email: "me@x.test", password: " pass word ", rememberPassword: true };
    expect(sent).toEqual([
      { ...base, profileId: null },
      { ...base, profileId: "p2" },
    ]);
    expect(screen.getByLabelText("密码")).toHaveValue("");
    expect(screen.getByLabelText("邮箱")).toHaveValue(" me@x.test ");
  });

  it("a refused login during the profile choice keeps the choice; its error shows on the form after 返回", async () => {
    bridge.on("account_add_authlib", (a: Record<string, unknown>) =>
      a.profileId ? fail(appError("auth", "登录失败", "密码错误")) : { outcome: "needProfile", profiles: [{ id: "p1", name: "Ayu" }], serverUrl: "https://auth.test" },
    );
    mount();
    fireEvent.change(await screen.findByLabelText("认证服务器"), { target: { value: "https://auth.test" } });
    fireEvent.change(screen.getByLabelText("邮箱"), { target: { value: "me@x.test" } });
    fireEvent.change(screen.getByLabelText("密码"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "登录" }));
    fireEvent.click(await screen.findByRole("button", { name: "Ayu" }));
    await waitFor(() => expect(bridge.callsOf("account_add_authlib")).toHaveLength(2));
    expect(screen.getByRole("button", { name: "Ayu" })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    expect(await screen.findByText("登录失败：密码错误")).toBeInTheDocument();
  });

  it("deleting the active account arms first, then selects the account active after the removal", async () => {
    accounts = [account("A", false), account("B", true), account("C", false)];
    bridge.on("account_remove", (a: Record<string, unknown>) => {
      accounts = accounts.filter((x) => x.id !== a.id).map((x, i) => ({ ...x, active: i === 0 }));
      return null;
    });
    mount();
    await waitFor(() => expect(within(detail()).getByText("B")).toBeInTheDocument());
    const del = within(detail()).getByRole("button", { name: "删除" });
    fireEvent.click(del);
    expect(bridge.callsOf("account_remove")).toEqual([]);
    fireEvent.click(within(detail()).getByRole("button", { name: "确认删除？" }));
    await waitFor(() => expect(within(detail()).getByText("A")).toBeInTheDocument());
    expect(bridge.callsOf("account_remove").map((c) => c.args)).toEqual([{ id: "id-B" }]);
    expect(within(detail()).getByRole("button", { name: "删除" })).toBeInTheDocument();
    expect(screen.getByText("我的账号（2）")).toBeInTheDocument();
  });

  it("switching the default model shows the new skin before the list reload ends", async () => {
    mount();
    await waitFor(() => expect(fakeViewers).toHaveLength(1));
    const list = bridge.hold("account_list");
    bridge.on("account_set_skin_model", (a: Record<string, unknown>) => {
      accounts = accounts.map((x) => (x.id === a.id ? { ...x, skinModel: a.model as "slim" } : x));
      return null;
    });
    fireEvent.click(within(detail()).getByRole("button", { name: "Alex" }));
    await waitFor(() => expect(list).toHaveLength(1));
    const viewer = fakeViewers.at(-1) as FakeSkinViewer;
    await waitFor(() => expect(viewer.calls.filter((c) => c.op === "loadSkin").at(-1)?.args).toEqual(["data:image/png;base64,QUxFWA==", "slim"]));
    expect(bridge.callsOf("account_set_skin_model").map((c) => c.args)).toEqual([{ id: "id-Steve", model: "slim" }]);
    expect(within(detail()).getByRole("button", { name: "Steve" })).toBeDisabled();
    await act(async () => list[0].resolve(accounts));
    expect(within(detail()).getByRole("button", { name: "Alex" })).toHaveAttribute("aria-pressed", "true");
    // Choosing the model already set sends nothing.
    fireEvent.click(within(detail()).getByRole("button", { name: "Alex" }));
    await act(async () => {});
    expect(bridge.callsOf("account_set_skin_model")).toHaveLength(1);
  });

  it("a failed skin request leaves the loading indicator while the card's buttons work", async () => {
    accounts = [account("A", true), account("B", false)];
    bridge.on("skin_current", fail(appError("network", "读取皮肤失败", "连不上")));
    bridge.on("account_set_active", (a: Record<string, unknown>) => {
      accounts = accounts.map((x) => ({ ...x, active: x.id === a.id }));
      return null;
    });
    mount();
    await screen.findByText("我的账号（2）");
    fireEvent.click(document.querySelector('[data-account-row="B"]')!);
    await waitFor(() => expect(within(detail()).getByText("UUID：uuid-B")).toBeInTheDocument());
    expect(within(screen.getByTestId("skin-box")).getByLabelText("加载中")).toBeInTheDocument();
    fireEvent.click(within(detail()).getByRole("button", { name: "切换到这个账号" }));
    await waitFor(() => expect(within(detail()).queryByRole("button", { name: "切换到这个账号" })).toBeNull());
    expect(bridge.callsOf("account_set_active").map((c) => c.args)).toEqual([{ id: "id-B" }]);
    expect(within(detail()).getByText("使用中")).toBeInTheDocument();
  });

  it("an authlib account without a stored password cannot refresh and says why", async () => {
    accounts = [account("Srv", true, { kind: "authlib", serverUrl: "https://auth.test/api", email: "me@x.test" })];
    mount();
    await waitFor(() => expect(within(detail()).getByText("第三方登录")).toBeInTheDocument());
    expect(within(detail()).getByText(/邮箱：me@x.test（未保存密码，不能刷新）/)).toBeInTheDocument();
    const refresh = within(detail()).getByRole("button", { name: "刷新登录" });
    expect(refresh).toBeDisabled();
    fireEvent.mouseOver(refresh.parentElement!);
    expect(await screen.findByText("登录时没存密码，不能刷新")).toBeInTheDocument();
  });

  it("an action's failure shows in the card and busy ends", async () => {
    accounts = [account("Srv", true, { kind: "authlib", serverUrl: "https://auth.test", hasPassword: true })];
    bridge.on("account_refresh", fail(appError("auth", "刷新失败", "服务器拒绝了")));
    mount();
    fireEvent.click(await within(await screen.findByTestId("account-detail")).findByRole("button", { name: "刷新登录" }));
    expect(await within(detail()).findByText("服务器拒绝了")).toBeInTheDocument();
    expect(within(detail()).getByRole("button", { name: "刷新登录" })).toBeEnabled();
  });

  it("a failed list load shows its banner and the empty texts", async () => {
    bridge.on("account_list", fail("Command account_list not allowed by ACL"));
    const onChanged = mount();
    expect(await screen.findByText("读取账号失败")).toBeInTheDocument();
    expect(screen.getByText("Command account_list not allowed by ACL")).toBeInTheDocument();
    expect(screen.getByText("还没有账号，在右边添加一个。")).toBeInTheDocument();
    expect(screen.getByText("在左边选一个账号，或直接在下面添加。")).toBeInTheDocument();
    expect(onChanged).not.toHaveBeenCalled();
  });
});

describe("SkinViewer", () => {
  beforeEach(() => {
    fakeViewers.length = 0;
  });

  it("binds a rotating, walking viewer and loads the skin and cape from data URLs only", async () => {
    const { rerender, unmount } = render(<SkinViewer skin="U0tJTg==" cape="Q0FQRQ==" model="slim" height={240} />);
    await waitFor(() => expect(fakeViewers[0]?.calls.some((c) => c.op === "loadCape")).toBe(true));
    const v = fakeViewers[0];
    expect(v.options).toMatchObject({ width: 220, height: 240 });
    expect(v.options.canvas).toBeInstanceOf(HTMLCanvasElement);
    expect([v.zoom, v.autoRotate, v.autoRotateSpeed, v.controls.enabled]).toEqual([0.72, true, 0.6, true]);
    expect(v.animation).toMatchObject({ headBobbing: true });
    expect(v.calls.filter((c) => c.op !== "setSize")).toEqual([
      { op: "loadSkin", args: ["data:image/png;base64,U0tJTg==", "slim"] },
      { op: "loadCape", args: ["data:image/png;base64,Q0FQRQ=="] },
    ]);
    await waitFor(() => expect(screen.getByTestId("skin-viewer").style.opacity).toBe("1"));

    rerender(<SkinViewer skin="U0tJTg==" model="default" height={240} />);
    await waitFor(() => expect(v.calls.at(-1)).toEqual({ op: "loadCape", args: [null] }));
    rerender(<SkinViewer skin="U0tJTg==" model="default" height={300} />);
    expect(v.calls.at(-1)).toEqual({ op: "setSize", args: [220, 300] });
    unmount();
    expect(v.disposed).toBe(true);
    expect(v.contextLost).toBe(true);
    expect(fakeViewers).toHaveLength(1);
  });

  it("a skin that fails to load still reveals the viewer, without asking for the cape", async () => {
    fakeControl.failNextSkin = true;
    render(<SkinViewer skin="QkFE" model="default" />);
    await waitFor(() => expect(screen.getByTestId("skin-viewer").style.opacity).toBe("1"));
    expect(fakeViewers[0].calls.filter((c) => c.op !== "setSize")).toEqual([{ op: "loadSkin", args: ["data:image/png;base64,QkFE", "default"] }]);
    expect(fakeViewers[0].options).toMatchObject({ height: 128 });
  });
});
