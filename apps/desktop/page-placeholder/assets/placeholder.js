// First page for builds without the real one: asks the native side who it is and shows it.
const info = document.getElementById('info');
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvr;
const key = window.__KVR__ ? window.__KVR__.key : '';
if (!handler) {
  info.textContent = '无法连接到程序本体';
} else {
  handler.postMessage(JSON.stringify({ key, cmd: 'app_info', args: {} })).then((reply) => {
    if ('ok' in reply) info.textContent = `${reply.ok.name} ${reply.ok.version}（${reply.ok.targetOs} ${reply.ok.targetArch}）`;
    else info.textContent = `读取失败：${typeof reply.error === 'string' ? reply.error : reply.error.message}`;
  });
}
