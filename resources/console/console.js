// The station's web console: logs in with the key, follows the station over a WebSocket and
// sends the operator's actions as POST requests with the session's anti-forgery token.
'use strict';

const state = {};
let csrf = sessionStorage.getItem('vtc_csrf') || '';
let socket = null;
let gotSnapshot = false;
let reconnectTimer = 0;

const $ = (id) => document.getElementById(id);

function el(tag, text, cls) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (cls) node.className = cls;
  return node;
}

function bytesText(n) {
  if (n === undefined || n === null) return '-';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return (i ? n.toFixed(1) : String(n)) + ' ' + units[i];
}

function timeText(ms) {
  if (!ms) return '';
  const d = new Date(ms);
  return d.toLocaleTimeString('zh-CN', { hour12: false });
}

function ageText(seconds) {
  if (seconds < 60) return seconds + ' 秒';
  if (seconds < 3600) return Math.floor(seconds / 60) + ' 分钟';
  return Math.floor(seconds / 3600) + ' 小时 ' + Math.floor((seconds % 3600) / 60) + ' 分钟';
}

function showLogin(message) {
  $('login').classList.remove('hidden');
  $('console').classList.add('hidden');
  $('logout').classList.add('hidden');
  $('login-error').textContent = message || '';
}

function showConsole() {
  $('login').classList.add('hidden');
  $('console').classList.remove('hidden');
  $('logout').classList.remove('hidden');
}

async function login(key) {
  $('login-error').textContent = '';
  let response;
  try {
    response = await fetch('/api/login', {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ key: key }),
    });
  } catch (e) {
    showLogin('无法连接工作站');
    return;
  }
  const body = await response.json().catch(() => ({}));
  if (!response.ok) {
    showLogin(body.error || ('登录失败 (' + response.status + ')'));
    return;
  }
  csrf = body.csrf;
  sessionStorage.setItem('vtc_csrf', csrf);
  connect();
}

async function act(name, body) {
  $('action-error').textContent = '';
  let response;
  try {
    response = await fetch('/api/action/' + name, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrf },
      body: JSON.stringify(body || {}),
    });
  } catch (e) {
    $('action-error').textContent = '无法连接工作站';
    return;
  }
  const result = await response.json().catch(() => ({}));
  if (result.station) { state.station = result.station; renderStation(true); }
  if (response.status === 401) { showLogin('登录已过期，请重新登录'); return; }
  if (!response.ok) $('action-error').textContent = result.error || ('操作失败 (' + response.status + ')');
}

function connect() {
  if (socket) socket.close();
  gotSnapshot = false;
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  socket = new WebSocket(scheme + location.host + '/ws');
  $('connection').textContent = '连接中';
  socket.onmessage = (message) => {
    const data = JSON.parse(message.data);
    if (data.type === 'snapshot') { gotSnapshot = true; showConsole(); }
    if (data.state) Object.assign(state, data.state);
    if (data.type === 'event') onEvent(data);
    render();
    $('connection').textContent = '已连接';
    $('connection').className = 'badge ok';
  };
  socket.onclose = () => {
    $('connection').textContent = '未连接';
    $('connection').className = 'badge bad';
    if (!gotSnapshot) { showLogin(csrf ? '请重新登录' : ''); return; }
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(connect, 2000);
  };
}

function onEvent(event) {
  if (event.kind === 'LogEntry') {
    state.log = (state.log || []).concat([{ wallMs: event.wallMs, text: event.text }]).slice(-100);
  } else if (event.kind === 'Alert') {
    const banner = $('alert-banner');
    banner.textContent = '警报: ' + (event.text || event.alert);
    banner.classList.remove('hidden');
  }
}

function render() {
  renderStation(false);
  renderTransfer();
  renderCounters();
  renderClients();
  renderPhotos();
  renderFailures();
  renderPrintQueue();
  renderLog();
}

function renderStation(force) {
  const s = state.station;
  if (!s) return;
  $('switch').checked = !!s.on;
  const listener = $('listener');
  const texts = { off: '未监听', starting: '正在启动', listening: '正在监听', failed: '监听失败' };
  listener.textContent = (texts[s.listener] || s.listener) +
    (s.listener === 'listening' ? ' :' + s.listenerPort : '') +
    (s.listenerError ? ' (' + s.listenerError + ')' : '');
  listener.className = 'badge ' + (s.listener === 'listening' ? 'ok' : s.listener === 'failed' ? 'bad' : '');
  const select = $('listen-address');
  const wanted = [''].concat(s.addresses || []);
  if (select.options.length !== wanted.length || wanted.some((a, i) => select.options[i].value !== a)) {
    select.replaceChildren();
    for (const address of wanted) {
      const option = el('option', address || '所有地址');
      option.value = address;
      select.appendChild(option);
    }
  }
  select.value = s.bindAddress || '';
  select.disabled = !!s.on;
  for (const [id, value] of [['port', s.port], ['rate', s.rate]]) {
    const input = $(id);
    if (force || document.activeElement !== input) input.value = value;
  }
  $('save-folder').textContent = s.saveFolder || '未设置（照片留在 image 目录）';
  $('free-space').textContent = s.freeBytes !== undefined
    ? bytesText(s.freeBytes) + ' / ' + bytesText(s.totalBytes) : '未知';
}

function renderTransfer() {
  const t = state.transfer;
  if (!t) return;
  const progress = $('transfer-progress');
  if (t.active) {
    $('transfer-text').textContent = t.name + '  来自 ' + t.client + '  ' + bytesText(t.done) + ' / ' + bytesText(t.total);
    progress.max = Math.max(1, t.total);
    progress.value = Math.min(t.done, progress.max);
  } else {
    $('transfer-text').textContent = '空闲';
    progress.value = 0;
  }
}

function renderCounters() {
  const c = state.today;
  if (!c) return;
  $('count-saved').textContent = c.photosSaved;
  $('count-failed').textContent = c.photosFailed;
  $('count-bytes').textContent = bytesText(c.photoBytes);
  $('count-prints').textContent = c.printRequests;
  $('count-refused').textContent = c.refusedClients;
}

function renderClients() {
  const c = state.clients;
  if (!c) return;
  const body = $('clients').tBodies[0];
  body.replaceChildren();
  for (const row of c.rows) {
    const tr = el('tr');
    tr.dataset.address = row.address;
    tr.dataset.key = row.key;
    tr.appendChild(el('td', row.address));
    tr.appendChild(el('td', row.state, 'state'));
    const cell = el('td');
    if (row.state !== '本机') {
      const admit = el('button', '接收', 'admit secondary');
      admit.type = 'button';
      admit.disabled = row.state === '接收';
      admit.onclick = () => act('client-state', { key: row.key, state: '接收' });
      const refuse = el('button', '拒收', 'refuse danger');
      refuse.type = 'button';
      refuse.disabled = row.state === '拒收';
      refuse.onclick = () => act('client-state', { key: row.key, state: '拒收' });
      cell.append(admit, refuse);
    }
    tr.appendChild(cell);
    body.appendChild(tr);
  }
  const blocked = $('blocked');
  blocked.replaceChildren();
  if (!c.blocked.length) blocked.appendChild(el('li', '无'));
  for (const address of c.blocked) {
    const li = el('li', address + ' ');
    li.dataset.address = address;
    const admit = el('button', '接收', 'admit secondary');
    admit.type = 'button';
    admit.onclick = () => act('admit', { address: address });
    li.appendChild(admit);
    blocked.appendChild(li);
  }
}

function renderPhotos() {
  const photos = state.photos;
  if (!photos) return;
  const box = $('photos');
  const ids = photos.map((p) => p.id).reverse();
  const shown = Array.from(box.children).map((n) => n.dataset.id);
  if (ids.join(',') === shown.join(',')) return;
  const existing = new Map(Array.from(box.children).map((n) => [n.dataset.id, n]));
  box.replaceChildren();
  for (const photo of photos.slice().reverse()) {
    let tile = existing.get(photo.id);
    if (!tile) {
      tile = el('button', null, 'thumb');
      tile.type = 'button';
      tile.dataset.id = photo.id;
      tile.title = photo.name;
      const img = el('img');
      img.loading = 'lazy';
      img.alt = photo.name;
      img.src = '/api/photo/' + photo.id + '/thumb';
      tile.append(img, el('span', photo.file || photo.name));
      tile.onclick = () => openPreview(photo.id);
    }
    box.appendChild(tile);
  }
  if (!photos.length) box.appendChild(el('p', '今天还没有照片'));
}

async function openPreview(id) {
  $('preview-image').src = '/api/photo/' + id + '/preview';
  const info = $('preview-info');
  info.replaceChildren();
  $('preview').classList.remove('hidden');
  const response = await fetch('/api/photo/' + id + '/info', { credentials: 'same-origin' });
  if (!response.ok) return;
  const p = await response.json();
  const facts = [['名称', p.file], ['客户端文件名', p.name], ['大小', bytesText(p.bytes)],
    ['像素', p.width ? p.width + ' × ' + p.height : '未知'],
    ['时间', new Date(p.wallMs).toLocaleString('zh-CN', { hour12: false })], ['客户端', p.client]];
  for (const [name, value] of facts) info.append(el('dt', name), el('dd', value));
}

function renderFailures() {
  const failures = state.failures;
  if (!failures) return;
  const body = $('failures').tBodies[0];
  body.replaceChildren();
  for (const f of failures.slice().reverse()) {
    const tr = el('tr');
    tr.append(el('td', timeText(f.wallMs)), el('td', f.name), el('td', f.cause), el('td', f.client));
    body.appendChild(tr);
  }
}

function renderPrintQueue() {
  const q = state.printQueue;
  if (!q) return;
  const list = $('print-queue');
  list.replaceChildren();
  if (!q.items.length) list.appendChild(el('li', '没有等待打印的请求'));
  for (const item of q.items) {
    const li = el('li', item.name + '  已等待 ' + ageText(item.ageSeconds) + (item.stuck ? '（卡住）' : ''),
      item.stuck ? 'stuck' : '');
    list.appendChild(li);
  }
  const banner = $('print-banner');
  if (q.stuck > 0) {
    banner.textContent = '打印队列中有 ' + q.stuck + ' 个请求已超过 ' + q.stuckMinutes +
      ' 分钟未被取走，请检查打印程序。';
    banner.classList.remove('hidden');
  } else {
    banner.classList.add('hidden');
  }
}

function renderLog() {
  const log = state.log;
  if (!log) return;
  const list = $('log');
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.replaceChildren();
  for (const line of log) list.appendChild(el('li', timeText(line.wallMs) + '  ' + line.text));
  if (atBottom) list.scrollTop = list.scrollHeight;
}

// The key comes in the address's fragment from the window's QR code: used once, then taken out
// of the address bar and the history.
function loginFromFragment() {
  const match = /(?:^#|&)key=([A-Za-z0-9_-]+)/.exec(location.hash);
  if (!match) return false;
  history.replaceState(null, '', location.pathname);
  login(match[1]);
  return true;
}

document.addEventListener('DOMContentLoaded', () => {
  $('login-form').addEventListener('submit', (e) => {
    e.preventDefault();
    login($('login-key').value);
  });
  $('logout').onclick = async () => {
    await fetch('/api/logout', { method: 'POST', credentials: 'same-origin', headers: { 'X-CSRF-Token': csrf } });
    csrf = '';
    sessionStorage.removeItem('vtc_csrf');
    gotSnapshot = false;
    if (socket) { socket.onclose = null; socket.close(); }
    showLogin('已退出登录');
  };
  $('switch').onchange = (e) => act('switch', { on: e.target.checked });
  $('port-apply').onclick = () => act('port', { text: $('port').value });
  $('rate-apply').onclick = () => act('rate', { text: $('rate').value });
  $('listen-address').onchange = (e) => act('listen-address', { address: e.target.value });
  $('cut-off').onclick = () => act('cut-off', {});
  $('preview-close').onclick = () => $('preview').classList.add('hidden');
  $('preview').onclick = (e) => { if (e.target === $('preview')) $('preview').classList.add('hidden'); };

  window.addEventListener('hashchange', loginFromFragment);
  if (loginFromFragment()) {
    return;
  } else if (csrf) {
    connect();
  } else {
    showLogin('');
  }
});
