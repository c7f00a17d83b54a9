// Small pixel-art pictures of the version kinds, drawn from 8×8 grids ("." is transparent).

type Grid = { size: 64 | 48; colours: Record<string, string>; rows: string[] };

const pictures: Record<string, Grid> = {
  grass: {
    size: 64,
    colours: { g: "#5fa83a", G: "#4a8c2c", d: "#8a5a34", D: "#6e4526" },
    rows: ["gGgggGgg", "ggGgGggG", "GgdgDgGd", "dDdddDdd", "ddDdddDd", "dddDdddd", "DdddDddD", "ddDddddd"],
  },
  command: {
    size: 64,
    colours: { o: "#c98a4a", O: "#a86d35", k: "#3b3b3b", w: "#e8e8e8" },
    rows: ["oOooooOo", "OkkkkkkO", "okwkkkko", "okkwkkko", "okwkkkko", "okkkkwwo", "OkkkkkkO", "oOooooOo"],
  },
  cobble: {
    size: 64,
    colours: { a: "#8f8f8f", b: "#6f6f6f", c: "#a9a9a9", d: "#585858" },
    rows: ["abcaabda", "bdabcaab", "cabdabca", "abcadbab", "dabcabdc", "abdcabab", "bcabdcad", "abacabcb"],
  },
  anvil: {
    size: 64,
    colours: { a: "#4a4a4a", b: "#6b6b6b", c: "#2f2f2f" },
    rows: ["........", "bbbbbbbb", "aaaaaaaa", ".caaaac.", "...aa...", "...aa...", "..aaaa..", ".cccccc."],
  },
  fox: {
    size: 64,
    colours: { o: "#e2712b", w: "#f4efe6", k: "#222222", d: "#b9531a" },
    rows: ["o......o", "oo....oo", "oooooooo", "okoooook", "oooooooo", "wwowwoww", ".wwkkww.", "..wwww.."],
  },
  cloth: {
    size: 48,
    colours: { t: "#dbc9a4", s: "#b59e74", r: "#8c7a58" },
    rows: ["........", ".tttttr.", "tssssstr", "ttttttrr", "sssssstr", "ttttttrr", ".tttttr.", "........"],
  },
  optifine: {
    size: 64,
    colours: { a: "#7a5230", b: "#5e3e23", c: "#94673f" },
    rows: ["abcabcab", "bcabacba", "cabcbabc", "abacbcab", "bcbabcba", "cabcabac", "abcbacab", "bacabcba"],
  },
  egg: {
    size: 48,
    colours: { e: "#f1e7c9", s: "#d8c79a", k: "#b7a576" },
    rows: ["...ee...", "..eeee..", ".eeeses.", ".eseeee.", "eeeeesee", "eseeeeee", ".eeeese.", "..ssss.."],
  },
  red: {
    size: 64,
    colours: { r: "#c23b3b", R: "#9e2c2c", w: "#f2d0d0" },
    rows: ["rRrrrRrr", "RrrwwrrR", "rrwrrwrr", "rrrrwrrr", "rrrwrrrR", "Rrrrrrrr", "rrrwrrRr", "rRrrrrrr"],
  },
};

const cache = new Map<string, string>();

export function kindPicture(name: string): string {
  const hit = cache.get(name);
  if (hit) return hit;
  const g = pictures[name] ?? pictures.red;
  const cell = g.size / 8;
  const rects: string[] = [];
  g.rows.forEach((row, y) =>
    [...row].forEach((ch, x) => {
      const fill = g.colours[ch];
      if (fill) rects.push(`<rect x="${x * cell}" y="${y * cell}" width="${cell}" height="${cell}" fill="${fill}"/>`);
    }),
  );
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${g.size}" height="${g.size}" viewBox="0 0 ${g.size} ${g.size}" shape-rendering="crispEdges">${rects.join("")}</svg>`;
  const url = `data:image/svg+xml,${encodeURIComponent(svg)}`;
  cache.set(name, url);
  return url;
}
