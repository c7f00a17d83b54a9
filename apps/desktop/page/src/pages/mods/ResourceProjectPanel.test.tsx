import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Themed } from "../../test/render";
import { MockBridge, appError } from "../../test/mockBridge";
import ResourceProjectPanel, { ProjectDetails } from "./ResourceProjectPanel";
import { MarkdownBody } from "./markdown";
import type { ResourceHit, ResourceProject } from "./types";

const hit: ResourceHit = {
  source: "modrinth",
  id: "AANobbMI",
  url: "https://modrinth.com/mod/sodium",
  title: "Sodium",
  description: "搜索结果里的简介",
  author: "jellysquid3",
  iconUrl: null,
  downloads: 1234567,
  updated: "2024-05-01T00:00:00Z",
  loaders: ["fabric"],
};

const project = (over: Partial<ResourceProject> = {}): ResourceProject => ({
  source: "modrinth",
  id: "AANobbMI",
  url: null,
  title: "另一个标题",
  description: "",
  body: "",
  iconUrl: null,
  author: "",
  downloads: null,
  followers: null,
  published: null,
  updated: null,
  categories: [],
  loaders: [],
  clientSide: null,
  serverSide: null,
  license: null,
  gallery: [],
  links: [],
  ...over,
});

let bridge: MockBridge;
beforeEach(() => {
  bridge = new MockBridge({ "plugin:opener|open_url": null });
});
afterEach(() => bridge.dispose());

const opened = () => bridge.callsOf("plugin:opener|open_url").map((c) => c.args.url);

function body(text: string) {
  render(
    <Themed>
      <MarkdownBody text={text} />
    </Themed>,
  );
  return screen.getByTestId("markdown-body");
}

describe("Markdown body sanitising", () => {
  it("drops scripts, event handlers, inline styles and javascript: links, keeping the rest", () => {
    const el = body(
      [
        "# 标题",
        "",
        "<script>window.__pwned = 1</script>",
        '<img src="https://cdn.example/a.png" onerror="window.__pwned = 2" style="position:fixed">',
        '<p onclick="window.__pwned = 3">段落</p>',
        "[点我](javascript:alert(1)) 和 <a href=\"JavaScript:alert(2)\">这个</a>",
        '<a href="data:text/html,<b>x</b>">数据</a>',
        "<iframe src=\"https://evil.example\"></iframe><object data=\"x\"></object>",
      ].join("\n\n"),
    );
    expect(el.querySelector("script, iframe, object, style")).toBeNull();
    expect(el.innerHTML).not.toMatch(/onerror|onclick|style=|javascript:|data:text/i);
    expect(el.textContent).not.toContain("__pwned");
    expect(el.querySelector("h1")).toHaveTextContent("标题");
    expect(el.querySelector("img")).toHaveAttribute("src", "https://cdn.example/a.png");
    expect(screen.getByText("段落").tagName).toBe("P");
    for (const name of ["点我", "这个", "数据"]) expect(screen.getByText(name).getAttribute("href") ?? "").toBe("");
  });

  it("parses HTML written in the Markdown within the allow-list, with prefixed ids and GFM", () => {
    const el = body(
      [
        '<details><summary>更多</summary><div align="center" id="top" class="hero">内容</div></details>',
        "",
        "| a | b |",
        "|---|---|",
        "| 1 | ~~2~~ |",
        "",
        "- [x] 完成",
        "",
        "<table><tr><td>单元格</td></tr></table>",
        "<tr><td>表外的行</td></tr>",
        "<custom-tag>自定义内容</custom-tag>",
        "",
        "```js",
        "const a = 1;",
        "```",
      ].join("\n"),
    );
    expect(el.querySelector("details summary")).toHaveTextContent("更多");
    const div = el.querySelector("details div") as HTMLElement;
    expect(div).toHaveAttribute("align", "center");
    expect(div).toHaveAttribute("id", "user-content-top");
    expect(div).not.toHaveAttribute("class");
    expect(el.querySelectorAll("table")).toHaveLength(2);
    expect(el.querySelector("del")).toHaveTextContent("2");
    expect(el.querySelector('input[type="checkbox"]')).toBeDisabled();
    expect(el.querySelector("code.language-js")).toHaveTextContent("const a = 1;");
    // Unknown elements go, their text stays.
    expect(el.querySelector("custom-tag")).toBeNull();
    expect(el).toHaveTextContent("自定义内容");
    expect(el).toHaveTextContent("表外的行");
  });

  it("shows pictures only over https", () => {
    const el = body('![a](http://cdn.example/a.png) ![b](https://cdn.example/b.png) <img src="/local.png"> <img src="ftp://x/c.png">');
    expect([...el.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual(["https://cdn.example/b.png"]);
  });

  it("a link click never navigates: http goes to the link opener, other kept schemes as they stand", () => {
    const el = body("[主页](https://example.org/page) [聊天](irc://irc.example/mod) [邮件](mailto:a@b.example) [相对](docs/readme.md)");
    for (const name of ["主页", "聊天", "邮件", "相对"]) {
      const link = within(el).getByText(name);
      const click = new MouseEvent("click", { bubbles: true, cancelable: true });
      link.dispatchEvent(click);
      expect(click.defaultPrevented).toBe(true);
    }
    expect(opened()).toEqual(["https://example.org/page", "irc://irc.example/mod", "mailto:a@b.example", "docs/readme.md"]);
    expect(window.location.href).toBe("http://localhost:3000/");
  });
});

describe("ResourceProjectPanel", () => {
  function panel(props: Partial<Parameters<typeof ResourceProjectPanel>[0]> = {}) {
    const onRetry = () => {};
    const ui = (p: Partial<Parameters<typeof ResourceProjectPanel>[0]>) => (
      <Themed>
        <ResourceProjectPanel item={hit} project={null} loading={false} error={null} onRetry={onRetry} {...p} />
      </Themed>
    );
    const r = render(ui(props));
    return { rerender: (p: Partial<Parameters<typeof ResourceProjectPanel>[0]>) => r.rerender(ui(p)) };
  }

  it("collapsed shows the hit; expanding before the project arrives shows loading, then the details", async () => {
    const { rerender } = panel({ loading: true });
    const header = screen.getByRole("button", { expanded: false });
    expect(header).toHaveTextContent("Sodium");
    expect(header).toHaveTextContent("搜索结果里的简介");
    expect(header).toHaveTextContent("jellysquid3");
    fireEvent.click(header);
    expect(screen.getByRole("button", { expanded: true })).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toBeInTheDocument();
    rerender({
      loading: false,
      project: project({
        description: "项目自己的简介",
        loaders: ["fabric", "quilt"],
        categories: ["optimization"],
        clientSide: "required",
        serverSide: "unsupported",
        license: "LGPL-3.0",
        url: "https://modrinth.com/mod/sodium",
        links: [{ label: "源代码", url: "https://github.com/example/sodium" }],
        gallery: [{ url: "https://cdn.example/shot.png", title: "截图" }],
        body: "**粗体**",
      }),
    });
    await act(async () => {});
    // The title stays the hit's; the project's description replaces the hit's.
    expect(screen.getByRole("button", { expanded: true })).toHaveTextContent("Sodium");
    expect(screen.getByText("项目自己的简介")).toBeInTheDocument();
    expect(within(screen.getByTestId("project-chips")).getAllByText(/./).map((c) => c.textContent)).toEqual([
      "fabric",
      "quilt",
      "optimization",
      "客户端 必需",
      "服务端 不支持",
      "LGPL-3.0",
    ]);
    expect(screen.getByText("粗体").tagName).toBe("STRONG");
    fireEvent.click(screen.getByRole("button", { name: "源代码" }));
    fireEvent.click(screen.getByRole("button", { name: "项目主页" }));
    fireEvent.click(screen.getByRole("img", { name: "截图" }));
    await act(async () => {});
    expect(opened()).toEqual(["https://github.com/example/sodium", "https://modrinth.com/mod/sodium", "https://cdn.example/shot.png"]);
  });

  it("a project without body, gallery, links and address shows only the chips; an error its retry", () => {
    render(
      <Themed>
        <ProjectDetails project={project({ loaders: ["forge"] })} />
      </Themed>,
    );
    expect(screen.getByText("forge")).toBeInTheDocument();
    expect(screen.queryByTestId("markdown-body")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByRole("img")).toBeNull();
  });

  it("an error shows inline with a retry when retryable", () => {
    let retried = 0;
    render(
      <Themed>
        <ResourceProjectPanel
          item={hit}
          project={null}
          loading={false}
          error={appError("network", "读取项目详情失败", "超时", true)}
          onRetry={() => retried++}
        />
      </Themed>,
    );
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    expect(retried).toBe(1);
  });
});
