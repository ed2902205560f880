// Runs inline in every page's <head>, before the first paint: applies the stored theme choice (localStorage
// "relayTheme": light, dark or system) so that a dark page never flashes white. Plain ES5, no imports.
(function () {
  var c = 'system';
  try {
    c = localStorage.getItem('relayTheme') || c;
  } catch (e) {}
  if (c !== 'light' && c !== 'dark') c = 'system';
  var d = c === 'dark' || (c === 'system' && matchMedia('(prefers-color-scheme: dark)').matches);
  var e = document.documentElement;
  e.setAttribute('data-theme', d ? 'dark' : 'light');
  e.setAttribute('data-theme-choice', c);
})();
