// Runs before the first paint, as a file of its own because the page allows no inline script.
// The window's shell hands over the look of the user's theme (`__KVR__.firstFrame`, from the stored
// settings), so the empty window is already in it; without a shell the system's colour scheme is
// used. The entry script applies the full appearance before the first render.
(function () {
  var given = window.__KVR__ && window.__KVR__.firstFrame;
  var dark = given ? !!given.dark : !!(window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
  var root = document.documentElement;
  root.style.colorScheme = dark ? "dark" : "light";
  root.style.backgroundColor = given && given.background ? given.background : dark ? "#171614" : "#FAF7EC";
})();
