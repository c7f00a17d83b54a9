import { memo, type MouseEvent } from "react";
import { Box } from "@mui/material";
import Markdown, { defaultUrlTransform, type Components } from "react-markdown";
import rehypeRaw from "rehype-raw";
import rehypeSanitize, { defaultSchema, type Options as SanitizeOptions } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import { openUrl } from "../../bridge/bridge";
import { alpha } from "../../theme/colour";

/** Opens a link in the system's browser; the shell decides which schemes it takes. */
export function openExternal(url: string): void {
  openUrl(url).catch(() => {});
}

// GitHub's allow-list, except that pictures load over https only: the window's policy allows no
// other remote images, and a plain-http picture would tell any listener on the way what is read.
export const markdownSchema: SanitizeOptions = {
  ...defaultSchema,
  protocols: { ...defaultSchema.protocols, src: ["https"] },
};

const isHttps = (src: unknown): src is string => typeof src === "string" && /^https:\/\//i.test(src);

const components: Components = {
  a: ({ node: _node, href, children, ...rest }) => (
    <a
      {...rest}
      href={href}
      onClick={(e: MouseEvent<HTMLAnchorElement>) => {
        // The window never leaves its own pages: every link goes to the link opener.
        e.preventDefault();
        if (href) openExternal(href);
      }}
    >
      {children}
    </a>
  ),
  img: ({ node: _node, src, alt, ...rest }) => (isHttps(src) ? <img {...rest} src={src} alt={alt ?? ""} loading="lazy" /> : null),
};

const REMARK = [remarkGfm];
const REHYPE = [rehypeRaw, [rehypeSanitize, markdownSchema]] as const;

/** A project's long description: Markdown with HTML inside, sanitised before anything is shown. */
export const MarkdownBody = memo(function MarkdownBody({ text }: { text: string }) {
  return (
    <Box
      data-testid="markdown-body"
      sx={(t) => ({
        fontSize: 12.5,
        lineHeight: 1.75,
        overflowWrap: "anywhere",
        "& h1": { fontSize: 16.5, fontWeight: 700, mt: 2, mb: 1 },
        "& h2": { fontSize: 15, fontWeight: 700, mt: 2, mb: 1 },
        "& h3, & h4, & h5, & h6": { fontSize: 13.5, fontWeight: 700, mt: 1.5, mb: 0.75 },
        "& p": { my: "6px" },
        "& a": { color: t.palette.brand.ink, textDecoration: "underline", cursor: "pointer" },
        "& img": { maxWidth: "100%", borderRadius: "8px", display: "block" },
        "& ul, & ol": { pl: "20px" },
        "& code": {
          fontFamily: "Consolas, monospace",
          fontSize: 11.5,
          backgroundColor: alpha(t.palette.text.primary, 0.07),
          borderRadius: "4px",
          px: "4px",
        },
        "& pre": { backgroundColor: alpha(t.palette.text.primary, 0.07), p: "10px", borderRadius: "8px", overflowX: "auto" },
        "& pre code": { backgroundColor: "transparent", p: 0 },
        "& blockquote": { borderLeft: `3px solid ${t.palette.divider}`, color: "text.secondary", m: 0, pl: "12px" },
        "& table": { width: "100%", borderCollapse: "collapse", fontSize: 11.5 },
        "& th, & td": { border: `1px solid ${t.palette.divider}`, px: "8px", py: "4px" },
      })}
    >
      <Markdown
        remarkPlugins={REMARK}
        rehypePlugins={REHYPE as unknown as NonNullable<Parameters<typeof Markdown>[0]["rehypePlugins"]>}
        urlTransform={defaultUrlTransform}
        components={components}
      >
        {text}
      </Markdown>
    </Box>
  );
});
