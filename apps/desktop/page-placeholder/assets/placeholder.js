// First page until the real one is built: asks the native side who it is and shows it.
const info = document.getElementById('info');
window.__KVR__.invoke('app_info', {})
  .then((app) => { info.textContent = `${app.name} ${app.version}（${app.targetOs} ${app.targetArch}）`; })
  .catch((err) => { info.textContent = `读取失败：${typeof err === 'string' ? err : err.message}`; });
