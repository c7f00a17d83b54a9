import { animationsEnabled } from "../theme/uiPrefs";
import { easing, pageMotion, pageOffsets } from "../theme/tokens";

export interface Target {
  element: HTMLElement;
  axis: "x" | "y";
  item: boolean;
}

const NOOP = () => {};

function visible(el: Element): el is HTMLElement {
  if (!(el instanceof HTMLElement)) return false;
  const cs = getComputedStyle(el);
  return cs.display !== "none" && cs.visibility !== "hidden" && cs.opacity !== "0";
}

const axisOf = (value: string | null): "x" | "y" => (value === "left" ? "x" : "y");

function isSurface(el: HTMLElement): boolean {
  return el.classList.contains("MuiPaper-root") || el.classList.contains("MuiAlert-root");
}

/** Blocks and staggered items of a container, in document order. */
export function collectTargets(container: HTMLElement): Target[] {
  const own = container.getAttribute("data-page-stagger");
  if (own !== null) {
    return [...container.children].filter(visible).map((element) => ({ element, axis: axisOf(own), item: true }));
  }
  const out: Target[] = [];
  const walk = (parent: Element) => {
    for (const child of [...parent.children]) {
      if (!visible(child)) continue;
      const stagger = child.getAttribute("data-page-stagger");
      if (stagger !== null) {
        for (const el of [...child.children].filter(visible)) out.push({ element: el, axis: axisOf(stagger), item: true });
        continue;
      }
      const block = child.getAttribute("data-page-block");
      if (block !== null) {
        out.push({ element: child, axis: axisOf(block), item: false });
        continue;
      }
      if (isSurface(child)) {
        out.push({ element: child, axis: "y", item: false });
        continue;
      }
      walk(child);
    }
  };
  walk(container);
  return out;
}

/** Enter delays: vertical targets step 25 ms; horizontal items shrink their step down to 14 ms. */
export function enterDelays(targets: Target[]): number[] {
  let vertical = 0;
  let horizontal = 0;
  let hDelay = 0;
  return targets.map((t) => {
    if (t.axis === "y") return vertical++ * pageMotion.enterStagger;
    if (!t.item) return 0;
    if (horizontal > 0) hDelay += 2 * Math.max(16 - horizontal, 7);
    horizontal++;
    return hDelay;
  });
}

export function exitDelays(targets: Target[]): number[] {
  const hItems = targets.filter((t) => t.axis === "x" && t.item).length;
  let vertical = 0;
  let k = 0;
  return targets.map((t) => {
    if (t.axis === "y") return vertical++ * pageMotion.exitStagger;
    if (!t.item) return 0;
    return (pageMotion.leftExitSpread * k++) / hItems;
  });
}

const translate = (axis: "x" | "y", px: number) => (axis === "x" ? `translateX(${px}px)` : `translateY(${px}px)`);

function run(list: (Animation | undefined)[]): () => void {
  const anims = list.filter((a): a is Animation => !!a);
  for (const a of anims) {
    a.finished.then(
      () => a.cancel(),
      () => {},
    );
  }
  return () => anims.forEach((a) => a.cancel());
}

function play(el: HTMLElement, keyframes: Keyframe[], options: KeyframeAnimationOptions): Animation | undefined {
  return typeof el.animate === "function" ? el.animate(keyframes, options) : undefined;
}

function enterTargets(targets: Target[]): () => void {
  if (!animationsEnabled() || targets.length === 0) return NOOP;
  const delays = enterDelays(targets);
  return run(
    targets.flatMap((t, i) => {
      const from = t.axis === "x" ? -pageOffsets.enterLeft : -pageOffsets.enter;
      const move = t.axis === "x" ? pageMotion.enterMoveLeft : pageMotion.enterMove;
      return [
        play(t.element, [{ opacity: 0 }, { opacity: 1 }], {
          duration: pageMotion.enterFade,
          delay: delays[i],
          easing: easing.outFluent,
          fill: "backwards",
        }),
        play(t.element, [{ transform: translate(t.axis, from) }, { transform: translate(t.axis, 0) }], {
          duration: move,
          delay: delays[i],
          easing: easing.outBack,
          fill: "backwards",
        }),
      ];
    }),
  );
}

function exitTargets(targets: Target[], withDelay: boolean): () => void {
  if (!animationsEnabled() || targets.length === 0) return NOOP;
  const delays = withDelay ? exitDelays(targets) : targets.map(() => 0);
  return run(
    targets.map((t, i) => {
      const to = t.axis === "x" ? -pageOffsets.exitLeft : -pageOffsets.exit;
      return play(
        t.element,
        [
          { opacity: 1, transform: translate(t.axis, 0) },
          { opacity: 0, transform: translate(t.axis, to) },
        ],
        {
          duration: t.axis === "x" ? pageMotion.exitLeft : pageMotion.exit,
          delay: delays[i],
          easing: "linear",
          fill: "forwards",
        },
      );
    }),
  );
}

export const animateEnter = (container: HTMLElement) => enterTargets(collectTargets(container));
export const animateExit = (container: HTMLElement) => exitTargets(collectTargets(container), true);
export const animateExitNow = (container: HTMLElement) => exitTargets(collectTargets(container), false);
export const animateElementsEnter = (elements: HTMLElement[]) =>
  enterTargets(elements.filter(visible).map((element) => ({ element, axis: "y" as const, item: true })));
