// Runs before the first paint, as a file of its own because the page allows no inline script.
// The settings arrive only through the asynchronous bridge, so this paints the empty window in the
// system's colour scheme; the entry script applies the stored appearance before the first render.
(function () {
  var dark = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches;
  var root = document.documentElement;
  root.style.colorScheme = dark ? "dark" : "light";
  root.style.backgroundColor = dark ? "#171614" : "#FAF7EC";
})();
