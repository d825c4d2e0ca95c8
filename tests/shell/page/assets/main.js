// The shell's test page: shows that the module loaded and makes the first
// call of the page (the start-up benchmark waits for its answer).
const root = document.getElementById('root');
root.textContent = 'Lumisk test page';
window.__pageLoaded = true;
window.__firstCall = window.__LUMISK_IPC__.invoke('get_platform', {}).then(
  (value) => { window.__firstCallAnswer = value; document.title = 'Lumisk'; return value; },
  (error) => { window.__firstCallAnswer = 'error: ' + error; return null; });
