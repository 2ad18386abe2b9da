// The Timeline Editor page: loads one profile's events from the main process, lets the user
// retime and delete them, and hands the edited list back.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const TYPE_NAMES = ['Move', 'Relative move', 'Click', 'Key', 'Scroll', 'Tool'];
  const MAX_ROWS = 2000;
  const MAX_TIME = 1000000;
  const doc = { loadNonce: '', profile: '', keys: {}, events: [] };
  let dirty = false;
  let busy = false;
  let saving = false;

  function call(name, ...args) {
    const fn = window[name];
    if (typeof fn !== 'function') return Promise.resolve(undefined);
    return Promise.resolve(fn(...args)).catch(() => undefined);
  }
  function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }
  function newNonce() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }
  function say(text, isError) {
    $('message').textContent = text;
    $('message').classList.toggle('error', !!isError);
  }
  function setDirty(on) {
    dirty = on;
    call('tlSetDirty', on ? '1' : '0');
    updateButtons();
  }
  // A save while busy is left to the main process: it refuses one while playing or recording, with
  // its reason, and takes one while only the key spammer runs.
  function updateButtons() { $('btn-save').disabled = !dirty || saving; }

  function describe(ev) {
    const [type, , x, y, flags, vk, down, wheel] = ev;
    const name = TYPE_NAMES[type] || 'Type ' + type;
    if (type === 0 || type === 2) return name + ' at ' + x + ', ' + y + (type === 2 ? ' (buttons 0x' + flags.toString(16) + ')' : '');
    if (type === 1) return name + ' by ' + x + ', ' + y;
    if (type === 3) return name + ' ' + (doc.keys[String(vk)] || 'VK ' + vk) + (down ? ' down' : ' up');
    if (type === 4) return name + ' ' + wheel;
    if (type === 5) return (vk === 2 ? 'Key spammer ' : 'Auto-clicker ') + (down ? 'on' : 'off');
    return name;
  }
  // Events stay in time order (the main process refuses a list whose times go back); a time
  // that is not a finite number sorts last, so the order is always consistent.
  function timeKey(ev) { return Number.isFinite(ev[1]) ? ev[1] : Infinity; }
  function sortByTime() { doc.events.sort((a, b) => timeKey(a) - timeKey(b) || 0); }
  function retime(ev, t) {
    if (!Number.isFinite(t) || t < 0 || t > MAX_TIME) return false;
    ev[1] = Math.round(t * 1e6) / 1e6;
    sortByTime();
    setDirty(true);
    return true;
  }
  function render() {
    const rows = $('rows');
    rows.replaceChildren();
    doc.events.slice(0, MAX_ROWS).forEach((ev, i) => {
      const tr = document.createElement('tr');
      tr.dataset.index = String(i);
      const num = document.createElement('td');
      num.className = 'num';
      num.textContent = String(i + 1);
      const timeCell = document.createElement('td');
      const time = document.createElement('input');
      time.type = 'number'; time.step = '0.001'; time.min = '0'; time.max = String(MAX_TIME); time.value = String(ev[1]);
      time.setAttribute('aria-label', 'Time of event ' + (i + 1) + ' in seconds');
      time.addEventListener('change', () => {
        if (!retime(ev, parseFloat(time.value))) { time.value = String(ev[1]); return; }
        render();
      });
      timeCell.append(time);
      const what = document.createElement('td');
      what.textContent = describe(ev);
      const del = document.createElement('td');
      const btn = document.createElement('button');
      btn.textContent = '\u00d7';
      btn.title = 'Delete this event';
      btn.addEventListener('click', () => { doc.events.splice(i, 1); setDirty(true); render(); });
      del.append(btn);
      tr.append(num, timeCell, what, del);
      rows.append(tr);
    });
    renderTrack();
    $('title').textContent = (doc.profile ? doc.profile + ': ' : '') + doc.events.length + ' events';
  }
  // The track shows every event as a mark; dragging a mark moves its event in time.
  let trackSpan = 1;
  function renderTrack() {
    const track = $('track');
    track.replaceChildren();
    const last = doc.events.reduce((m, ev) => Math.max(m, timeKey(ev) === Infinity ? 0 : ev[1]), 0);
    trackSpan = Math.max(last, 1) * 1.05;
    doc.events.slice(0, MAX_ROWS).forEach((ev, i) => {
      const mark = document.createElement('span');
      mark.className = 't' + ev[0];
      mark.title = (i + 1) + ': ' + describe(ev) + ' at ' + ev[1] + ' s';
      mark.style.left = (ev[1] / trackSpan * 100).toFixed(3) + '%';
      mark.addEventListener('pointerdown', (e) => startDrag(e, ev, mark));
      track.append(mark);
    });
  }
  function startDrag(e, ev, mark) {
    e.preventDefault();
    const track = $('track');
    const box = track.getBoundingClientRect();
    const span = trackSpan;  // the scale stays fixed while dragging
    mark.setPointerCapture(e.pointerId);
    mark.classList.add('dragging');
    const timeAt = (x) => Math.min(MAX_TIME, Math.max(0, (x - box.left) / box.width * span));
    const move = (m) => { mark.style.left = (timeAt(m.clientX) / span * 100).toFixed(3) + '%'; };
    const end = (u) => {
      mark.removeEventListener('pointermove', move);
      mark.removeEventListener('pointerup', end);
      mark.removeEventListener('pointercancel', end);
      if (u.type === 'pointerup' && Math.abs(u.clientX - e.clientX) >= 1) retime(ev, timeAt(u.clientX));
      render();
    };
    mark.addEventListener('pointermove', move);
    mark.addEventListener('pointerup', end);
    mark.addEventListener('pointercancel', end);
  }

  // Asks the main process for the macro and waits for the load file with our nonce.
  async function load() {
    const nonce = newNonce();
    say('Loading the macro');
    await call('tlRequestLoad', nonce);
    for (let i = 0; i < 100; i++) {
      const text = await call('tlReadLoad', nonce);
      if (typeof text === 'string') {
        let parsed;
        try { parsed = JSON.parse(text); } catch (e) { say('The macro could not be read.', true); return; }
        if (parsed.error) { say(parsed.error, true); return; }
        doc.loadNonce = nonce;
        doc.profile = parsed.profile || '';
        doc.keys = parsed.keys || {};
        doc.events = Array.isArray(parsed.events) ? parsed.events : [];
        setDirty(false);
        render();
        say(doc.events.length > MAX_ROWS ? 'Showing the first ' + MAX_ROWS + ' events.' : '');
        return;
      }
      await sleep(100);
    }
    say('Pelmora did not answer. Press Revert to try again.', true);
  }

  async function save() {
    if (!doc.loadNonce || saving) return false;
    saving = true;
    updateButtons();
    try {
      const nonce = newNonce();
      const reply = await call('tlSave', { nonce: nonce, loadNonce: doc.loadNonce, events: doc.events });
      if (!reply || !reply.ok) { say(reply ? reply.message : 'Not saved.', true); return false; }
      say('Saving');
      for (let i = 0; i < 100; i++) {
        const result = await call('tlReadResult', nonce);
        if (result && typeof result === 'object') {
          if (!result.ok) { say(result.message || 'Not saved.', true); return false; }
          // Reload, so the next save starts from what the main process now holds.
          await load();
          say(result.message || 'Saved.');
          return true;
        }
        await sleep(100);
      }
      say('Pelmora did not confirm the save.', true);
      return false;
    } finally {
      saving = false;
      updateButtons();
    }
  }

  function ask(text, buttons) {
    $('dialog-text').textContent = text;
    const box = $('dialog-buttons');
    box.replaceChildren();
    for (const [label, action, primary] of buttons) {
      const b = document.createElement('button');
      b.textContent = label;
      if (primary) b.className = 'primary';
      b.addEventListener('click', () => { $('overlay').classList.add('hidden'); action(); });
      box.append(b);
    }
    $('overlay').classList.remove('hidden');
  }
  function close() { call('tlCloseWindow', ''); }
  function requestClose() {
    if (!dirty) { close(); return; }
    ask('This macro has edits that are not saved.', [
      ['Keep editing', () => {}],
      ['Discard', close],
      ['Save and close', async () => { if (await save()) close(); }, true],
    ]);
  }

  window.onTimelineAutomation = function (isBusy, sequence) {
    busy = !!isBusy;
    $('busy').classList.toggle('hidden', !busy);
    updateButtons();
    call('tlAckAutomation', String(sequence));
  };
  window.onTimelineCloseRequested = requestClose;
  window.onTimelineMasterGone = function () {
    ask('Pelmora has closed, so these edits can no longer be saved.', [['Close', close, true]]);
  };
  // Applies the theme colours the main window uses (built-in keys, or a custom theme's colours).
  async function applyTheme() {
    const key = await call('getSharedTheme');
    const custom = await call('getCustomThemes');
    const entry = Array.isArray(custom) ? custom.find((t) => t.key === key) : null;
    const root = document.documentElement;
    if (entry) {
      const vars = { bgMain: '--bg-main', bgPanel: '--bg-panel', bgHeader: '--bg-header', accent: '--accent', text: '--text', font: '--font' };
      for (const [k, v] of Object.entries(vars)) if (typeof entry[k] === 'string' && entry[k]) root.style.setProperty(v, entry[k]);
    } else if (key === 'light' || key === 'midnight') {
      root.dataset.theme = key;
    }
  }

  $('btn-save').addEventListener('click', save);
  $('btn-reload').addEventListener('click', () => {
    if (!dirty) { load(); return; }
    ask('Reverting drops the edits that are not saved.', [['Keep editing', () => {}], ['Revert', load, true]]);
  });
  $('btn-close').addEventListener('click', requestClose);
  $('btn-sort').addEventListener('click', () => {
    sortByTime();
    setDirty(true);
    render();
  });

  applyTheme();
  call('tlGetAutomation').then((b) => { busy = b === true; $('busy').classList.toggle('hidden', !busy); updateButtons(); });
  load();
})();
