// Durations in ms, distances in px: every animation of the page takes its numbers from here.
export const easing = {
  outFluent: "cubic-bezier(0.22, 1, 0.36, 1)",
  outBack: "cubic-bezier(0.34, 1.56, 0.64, 1)",
  inFluent: "cubic-bezier(0.64, 0, 0.78, 0)",
} as const;

export const pageMotion = {
  enterFade: 100,
  enterStagger: 25,
  enterMove: 350,
  enterMoveLeft: 300,
  exit: 70,
  exitLeft: 50,
  exitStagger: 15,
  leftExitSpread: 70,
  swap: 110,
} as const;

export const pageOffsets = { enter: 16, exit: 6, enterLeft: 25, exitLeft: 6 } as const;

export const headerMotion = { fade: 150, delay: 200, move: 350, fromInner: 18, outMain: 12 } as const;

export const loadingGate = { showDelay: 400, minStay: 400 } as const;

export const viewerFade = { duration: 480, easing: easing.outFluent } as const;

export const contentFade = { duration: 180, easing: easing.outFluent } as const;

export const popMotion = {
  enterDuration: 280,
  enterFade: 140,
  enterScaleFrom: 0.4,
  exitDuration: 150,
  exitScaleTo: 0.6,
} as const;

export const pulseMotion = { duration: 1400, minOpacity: 0.45 } as const;

export const collapseMotion = {
  collapse: 220,
  collapseEnterMax: 420,
  collapseEnterMin: 160,
  collapseExit: 190,
  exitDuration: 210,
  exitDistance: 56,
  exitScale: 0.96,
} as const;

export const MotionTokens = {
  easing,
  pageMotion,
  pageOffsets,
  headerMotion,
  loadingGate,
  viewerFade,
  contentFade,
  popMotion,
  pulseMotion,
  collapseMotion,
} as const;
