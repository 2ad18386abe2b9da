// The Timeline Editor page: loads one profile's events from the main process, lets the user
// retime and delete them, and hands the edited list back.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const TYPE_NAMES = ['Move', 'Relative move', 'Click', 'Key', 'Scroll', 'Tool'];
  const ROW_H = 26;           // px, as .ev in the page's style
  const MAX_SCROLL_H = 8000000; // px; a longer list scrolls through a scaled scroll bar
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
  let edits = 0;  // counts the edits, so that a save knows whether any came in while it ran
  function setDirty(on) {
    if (on) edits++;
    keepEdits(on);
    if (dirty === on) return;
    dirty = on;
    call('tlSetDirty', on ? '1' : '0');
    updateButtons();
  }
  // Unsaved edits are also kept by the editor process, so that this page, loaded again after its
  // web process ended, can restore them. After a pause in editing of KEEP_MS, a macro of at most
  // KEEP_PIECE events goes over with the edit; otherwise the whole document goes KEEP_MS after the
  // last edit, a longer one in pieces of KEEP_PIECE events, one per task: a page busy for long
  // gets its input late, and WebKit then hands on a click before the keys typed ahead of it. An
  // edit ends a hand-over in progress; the editor hears at once that newer edits exist. A save
  // stops one too (see save); keptBehind: the editor holds older edits than the page.
  const KEEP_MS = 1000, KEEP_PIECE = 20000;
  let keepTimer = 0, lastEditAt = -Infinity, keepRun = 0, keptBehind = false;
  function stopKeeping() {
    clearTimeout(keepTimer);
    keepTimer = 0;
    keepRun++;
  }
  function keepEdits(on) {
    stopKeeping();
    keptBehind = false;
    if (!on) return;
    const quiet = performance.now() - lastEditAt >= KEEP_MS;
    lastEditAt = performance.now();
    if (quiet && doc.events.length <= KEEP_PIECE) { call('tlKeepEdits', doc); return; }
    keepAgain(quiet ? 0 : KEEP_MS);
  }
  // The editor forgets what it had of an unfinished hand-over; the whole document follows after ms.
  function keepAgain(ms) {
    call('tlKeepEdits', null);
    keptBehind = true;
    keepTimer = setTimeout(keepInPieces, ms);
  }
  function keepInPieces() {
    keepTimer = 0;
    const run = ++keepRun, events = doc.events;
    if (events.length <= KEEP_PIECE) { keptBehind = false; call('tlKeepEdits', doc); return; }
    let at = 0;
    (function next() {
      if (run !== keepRun) return;
      if (at >= events.length) {
        keptBehind = false;
        call('tlKeepEdits', { loadNonce: doc.loadNonce, profile: doc.profile, keys: doc.keys });
        return;
      }
      call('tlKeepEditsPart', events.slice(at, at + KEEP_PIECE));
      at += KEEP_PIECE;
      setTimeout(next, 0);
    })();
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
  // Events stay in time order (the main process refuses a list whose times go back). A loaded
  // list that is out of order stays as it came until a retime or "Sort by time" sorts it.
  let ordered = true;
  function isOrdered() {
    const ev = doc.events;
    for (let i = 1; i < ev.length; i++) if (ev[i][1] < ev[i - 1][1]) return false;
    return true;
  }
  function sortByTime() { doc.events.sort((a, b) => a[1] - b[1]); ordered = true; }
  // The index after the last event whose time is at most t (events in order).
  function upperBound(t) {
    let lo = 0, hi = doc.events.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (doc.events[mid][1] <= t) lo = mid + 1; else hi = mid; }
    return lo;
  }
  // Sets event i's time and puts it where its time belongs; its new index, or -1 when t is not
  // a time an event can have.
  function retime(i, t) {
    if (!Number.isFinite(t) || t < 0 || t > MAX_TIME || i < 0 || i >= doc.events.length) return -1;
    const ev = doc.events[i];
    ev[1] = Math.round(t * 1e6) / 1e6;
    let at;
    if (ordered) {
      doc.events.splice(i, 1);
      at = upperBound(ev[1]);
      doc.events.splice(at, 0, ev);
    } else {
      sortByTime();
      at = doc.events.indexOf(ev);
    }
    setDirty(true);
    return at;
  }
  // Deletes event ev, wherever it is now; i is where it was last seen.
  function removeEvent(ev, i) {
    if (doc.events[i] !== ev) i = doc.events.indexOf(ev);
    if (i < 0) return;
    doc.events.splice(i, 1);
    if (selected > i) selected--;
    else if (selected >= doc.events.length) selected = doc.events.length - 1;
    setDirty(true);
    render();
  }

  // The list is virtual: a spacer gives the scroll bar the whole list's height and only the
  // rows in view exist, in a pool of row elements that is reused as the list scrolls. A list
  // taller than MAX_SCROLL_H maps the scroll bar onto it proportionally.
  const list = $('list'), spacer = $('spacer'), rowsBox = $('rows');
  const pool = [];
  let first = 0;        // index of the first row drawn
  let virtualTop = 0;   // px from the list's top to the top of the view, unscaled
  let pinned = null;    // {scrollTop, top}: a position set from code, exact beyond the scaled bar's steps
  let selected = -1;
  function totalHeight() { return doc.events.length * ROW_H; }
  function barHeight() { return Math.min(totalHeight(), MAX_SCROLL_H); }
  function viewHeight() { return Math.max(ROW_H, list.clientHeight); }
  function maxTop() { return Math.max(0, totalHeight() - viewHeight()); }
  function topFromScroll() {
    if (pinned && Math.abs(list.scrollTop - pinned.scrollTop) < 1) {
      // A list made shorter below the view ends at its last full page.
      if (pinned.top > maxTop()) scrollToTop(maxTop());
      return pinned.top;
    }
    pinned = null;
    const range = barHeight() - viewHeight();
    return range > 0 ? Math.min(maxTop(), list.scrollTop * maxTop() / range) : 0;
  }
  function scrollToTop(top) {
    top = Math.max(0, Math.min(maxTop(), top));
    const range = barHeight() - viewHeight();
    const bar = maxTop() > 0 ? top * range / maxTop() : 0;
    list.scrollTop = bar;
    pinned = { scrollTop: list.scrollTop, top: top };
  }
  function ensureVisible(i) {
    const top = topFromScroll(), rowTop = i * ROW_H;
    if (rowTop < top) scrollToTop(rowTop);
    else if (rowTop + ROW_H > top + viewHeight()) scrollToTop(rowTop + ROW_H - viewHeight());
  }
  function makeRow() {
    const el = document.createElement('div');
    el.className = 'ev cols';
    const num = document.createElement('span');
    num.className = 'num';
    const cell = document.createElement('span');
    const time = document.createElement('input');
    time.type = 'number';
    time.step = 'any';
    time.inputMode = 'decimal';
    time.autocomplete = 'off';
    time.spellcheck = false;
    cell.append(time);
    const what = document.createElement('span');
    const delCell = document.createElement('span');
    const del = document.createElement('button');
    del.textContent = '\u00d7';
    delCell.append(del);
    el.append(num, cell, what, delCell);
    // pressed: the event the row showed when the pointer went down on its delete button, before
    // a typed time elsewhere, committed as the focus leaves it, redraws the list.
    const row = { el: el, num: num, time: time, what: what, del: del, index: -1, ev: null, invalid: false, pressed: null };
    time.addEventListener('input', () => markTime(row, typedTime(time) === null));
    time.addEventListener('change', () => commitTime(row));
    time.addEventListener('focus', () => {
      if (row.index < 0) return;
      select(row.index);
      ensureVisible(row.index);
      render();
    });
    del.addEventListener('pointerdown', () => { row.pressed = row.ev; });
    del.addEventListener('click', (e) => {
      const ev = e.detail > 0 && row.pressed ? row.pressed : row.ev;
      row.pressed = null;
      if (ev) removeEvent(ev, row.index);
    });
    time.addEventListener('keydown', (e) => rowKey(e, row, 'time'));
    del.addEventListener('keydown', (e) => rowKey(e, row, 'del'));
    el.addEventListener('pointerdown', () => { if (row.index >= 0) select(row.index); });
    rowsBox.append(el);
    return row;
  }
  // A time field takes what the main window's event times take: a decimal number from 0 to
  // MAX_TIME. It is a number field, so the browser reads the locale's decimal comma and hands
  // the number on with '.'; a text it cannot read arrives as ''.
  const TIME_TEXT = /^\s*[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?\s*$/i;
  const TIME_MESSAGE = 'Time: a number from 0 to ' + MAX_TIME + '.';
  function typedTime(input) {
    if (!TIME_TEXT.test(input.value)) return null;
    const t = Number(input.value);
    return t >= 0 && t <= MAX_TIME ? t + 0 : null;
  }
  // An invalid time stays in its row, marked, while the row shows that event.
  function markTime(row, invalid) {
    if (row.invalid === invalid) return;
    row.invalid = invalid;
    if (invalid) {
      row.time.setAttribute('aria-invalid', 'true');
      row.time.setAttribute('aria-describedby', 'message');
      say(TIME_MESSAGE, true);
      return;
    }
    row.time.removeAttribute('aria-invalid');
    row.time.removeAttribute('aria-describedby');
    if ($('message').textContent === TIME_MESSAGE && !pool.some((r) => r.invalid)) say('');
  }
  // Applies the row's typed time to the event it shows: the event's index afterwards, -1 when
  // the row shows none. A text the field does not take stays, marked, and changes nothing. The
  // focus, when in the row, follows the event to its new place.
  function commitTime(row) {
    const i = row.index;
    if (i < 0 || doc.events[i] !== row.ev) return -1;
    const t = typedTime(row.time);
    markTime(row, t === null);
    if (t === null || t === row.ev[1]) return i;
    const active = document.activeElement;
    const field = active === row.time ? 'time' : active === row.del ? 'del' : '';
    const at = retime(i, t);
    selected = at;
    if (field) focusEvent(at, field);
    else render();
    return at;
  }
  // Keys in a row: up and down go to the same field of the next row, Page Up and Page Down by a
  // view, Ctrl+Home and Ctrl+End to the first and last event; Tab past a row's last field goes
  // on to the next event, Shift+Tab back, through the whole list; Enter keeps the field.
  function rowKey(e, row, field) {
    const i = row.index;
    if (i < 0 || e.altKey || e.metaKey) return;
    const n = doc.events.length;
    const page = Math.max(1, Math.floor(viewHeight() / ROW_H) - 1);
    let step = 0, to = -1, toField = field;
    if (e.key === 'ArrowDown' && !e.ctrlKey) step = 1;
    else if (e.key === 'ArrowUp' && !e.ctrlKey) step = -1;
    else if (e.key === 'PageDown') step = page;
    else if (e.key === 'PageUp') step = -page;
    else if (e.key === 'End' && e.ctrlKey) to = n - 1;
    else if (e.key === 'Home' && e.ctrlKey) to = 0;
    else if (e.key === 'Tab' && !e.ctrlKey && !e.shiftKey && field === 'del' && i + 1 < n) { step = 1; toField = 'time'; }
    else if (e.key === 'Tab' && !e.ctrlKey && e.shiftKey && field === 'time' && i > 0) { step = -1; toField = 'del'; }
    else if (e.key === 'Enter' && field === 'time' && !e.ctrlKey && !e.shiftKey) step = 0;
    else return;
    e.preventDefault();
    // A typed time is kept: the field commits it before the focus moves on, and the keys count
    // from the edited event's new place.
    const at = field === 'time' ? commitTime(row) : i;
    if (to < 0) to = (at < 0 ? i : at) + step;
    if (toField !== field && (to < 0 || to >= n)) { to = at; toField = field; }
    focusEvent(Math.max(0, Math.min(n - 1, to)), toField);
  }
  function select(i) {
    if (selected === i) return;
    selected = i;
    for (const row of pool) row.el.classList.toggle('selected', row.index === selected);
    for (const mark of marks) mark.el.classList.toggle('selected', mark.index === selected);
  }
  // Shows event i and puts the keyboard focus in its time field (or its delete button).
  function focusEvent(i, field) {
    if (i < 0 || i >= doc.events.length) return;
    ensureVisible(i);
    selected = i;
    render();
    const row = pool.find((r) => r.index === i);
    if (row) (field === 'del' ? row.del : row.time).focus({ preventScroll: true });
  }
  // A row whose time field has the focus keeps its event while that event stays in view (also
  // when an edit elsewhere moved it by one place): the pool turns around it, so that no scroll,
  // not even the browser's revealing of the field being typed in, hands the field to another
  // event. A focused delete button stays where it is, under the pointer that pressed it.
  function keepTypedRow(active, count) {
    const held = pool.find((r) => r.index >= 0 && r.time === active);
    if (!held) return;
    let j = held.index;
    if (doc.events[j] !== held.ev) j = doc.events[j - 1] === held.ev ? j - 1 : doc.events[j + 1] === held.ev ? j + 1 : -1;
    const slot = j - first, at = pool.indexOf(held);
    if (j < 0 || slot < 0 || slot >= count || slot === at) return;
    for (let r = at - slot; r > 0; r--) { const row = pool.shift(); pool.push(row); rowsBox.append(row.el); }
    for (let r = slot - at; r > 0; r--) { const row = pool.pop(); pool.unshift(row); rowsBox.prepend(row.el); }
  }
  function renderRows() {
    const n = doc.events.length;
    spacer.style.height = barHeight() + 'px';
    if (list.scrollTop > barHeight()) list.scrollTop = barHeight();
    virtualTop = topFromScroll();
    first = Math.min(Math.floor(virtualTop / ROW_H), Math.max(0, n - 1));
    const count = Math.max(0, Math.min(Math.ceil(viewHeight() / ROW_H) + 1, n - first));
    while (pool.length < count) pool.push(makeRow());
    const active = document.activeElement;
    keepTypedRow(active, count);
    for (let k = 0; k < pool.length; k++) {
      const row = pool[k];
      if (k >= count) {
        if (row.el.contains(active)) { active.blur(); return false; }
        markTime(row, false);
        row.el.hidden = true;
        row.index = -1;
        row.ev = null;
        continue;
      }
      const i = first + k, ev = doc.events[i];
      // The focus leaves a row that is about to show another event (a typed time is applied
      // then); a field being typed in keeps its text while it shows the same event.
      if (row.ev !== ev && row.el.contains(active)) { active.blur(); return false; }
      const typing = row.ev === ev && (active === row.time || row.invalid);
      row.el.hidden = false;
      row.el.classList.toggle('selected', i === selected);
      if (!typing) {
        markTime(row, false);
        if (row.time.value !== String(ev[1])) row.time.value = String(ev[1]);
      }
      // Only what changed is written, so that an edit restyles only the rows it moved.
      if (row.index !== i) {
        row.num.textContent = String(i + 1);
        row.time.setAttribute('aria-label', 'Time of event ' + (i + 1) + ' in seconds');
        row.del.title = 'Delete event ' + (i + 1);
        row.del.setAttribute('aria-label', row.del.title);
      }
      const what = describe(ev);
      if (row.what.textContent !== what) row.what.textContent = what;
      row.index = i;
      row.ev = ev;
    }
    rowsBox.style.transform = 'translateY(' + (list.scrollTop - (virtualTop - first * ROW_H)) + 'px)';
    return count;
  }

  // The track shows the events of the rows in view as marks, over the time span they cover (the
  // whole macro when it fits); dragging a mark moves its event in time.
  const track = $('track');
  const marks = [];
  let trackFrom = 0, trackSpan = 1;
  function renderTrack(count) {
    const ev = doc.events;
    let lo = Infinity, hi = -Infinity;
    for (let k = 0; k < count; k++) { const t = ev[first + k][1]; if (t < lo) lo = t; if (t > hi) hi = t; }
    if (count === 0) { lo = 0; hi = 0; }
    if (first === 0 && count === ev.length) {
      trackFrom = 0;
      trackSpan = Math.max(hi, 1) * 1.05;
    } else {
      const width = Math.max(hi - lo, 0.001);
      trackFrom = Math.max(0, lo - width * 0.025);
      trackSpan = width * 1.05;
    }
    while (marks.length < count) {
      const mark = { el: document.createElement('span'), index: -1 };
      mark.el.addEventListener('pointerdown', (e) => startDrag(e, mark));
      track.append(mark.el);
      marks.push(mark);
    }
    for (let k = 0; k < marks.length; k++) {
      const mark = marks[k];
      if (k >= count) { mark.el.hidden = true; mark.index = -1; continue; }
      const i = first + k, e = ev[i];
      mark.index = i;
      mark.el.hidden = false;
      const cls = 't' + e[0] + (i === selected ? ' selected' : '');
      if (mark.el.className !== cls) mark.el.className = cls;
      const title = (i + 1) + ': ' + describe(e) + ' at ' + e[1] + ' s';
      if (mark.el.title !== title) mark.el.title = title;
      const left = ((e[1] - trackFrom) / trackSpan * 100).toFixed(3) + '%';
      if (mark.el.style.left !== left) mark.el.style.left = left;
    }
  }
  function startDrag(e, mark) {
    if (mark.index < 0 || e.button !== 0) return;
    e.preventDefault();
    const index = mark.index;
    const el = mark.el;
    const box = track.getBoundingClientRect();
    const from = trackFrom, span = trackSpan;  // the scale stays fixed while dragging
    try { el.setPointerCapture(e.pointerId); } catch (err) { /* the window's listeners still follow */ }
    el.classList.add('dragging');
    select(index);
    const timeAt = (x) => Math.min(MAX_TIME, Math.max(0, from + (x - box.left) / box.width * span));
    const move = (m) => { el.style.left = ((timeAt(m.clientX) - from) / span * 100).toFixed(3) + '%'; };
    const end = (u) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      el.classList.remove('dragging');
      if (u.type === 'pointerup' && Math.abs(u.clientX - e.clientX) >= 1) {
        const at = retime(index, timeAt(u.clientX));
        if (at >= 0) selected = at;
      }
      render();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  }

  // Draws the rows in view and their track. A blur while drawing can apply a typed time, which
  // draws again: the drawing then starts over.
  let drawing = false, drawAgain = false;
  function render() {
    if (drawing) { drawAgain = true; return; }
    drawing = true;
    try {
      let count;
      do { drawAgain = false; count = renderRows(); } while (drawAgain || count === false);
      drawRest(count);
    } finally {
      drawing = false;
    }
  }
  function drawRest(count) {
    renderTrack(count);
    const n = doc.events.length;
    $('title').textContent = (doc.profile ? doc.profile + ': ' : '') + n + ' events';
    $('range').textContent = count === 0 ? '' : count === n ? 'All ' + n + ' events shown.' :
      'Events ' + (first + 1) + ' to ' + (first + count) + ' of ' + n + '; the track shows ' +
      trackFrom.toFixed(3) + ' to ' + (trackFrom + trackSpan).toFixed(3) + ' s.';
  }
  list.addEventListener('scroll', () => render(), { passive: true });
  // An edit also ends when the window loses the focus.
  window.addEventListener('blur', () => {
    const row = pool.find((r) => r.index >= 0 && r.time === document.activeElement);
    if (row) commitTime(row);
  });
  window.addEventListener('resize', () => render());
  $('goto').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const k = parseInt($('goto').value, 10);
    if (!(k >= 1 && k <= doc.events.length)) { say('There is no event ' + $('goto').value.trim() + ' (1 to ' + doc.events.length + ').', true); return; }
    say('');
    focusEvent(k - 1, 'time');
  });

  // Calls the binding name with nonce until it answers something other than null: every 10 ms
  // for the first two seconds, then every 100 ms; undefined after about 20 s without an answer.
  async function awaitAnswer(name, nonce) {
    for (let i = 0; i < 380; i++) {
      const answer = await call(name, nonce);
      if (answer !== null && answer !== undefined) return answer;
      await sleep(i < 200 ? 10 : 100);
    }
    return undefined;
  }

  // Asks the main process for the macro and waits for the load file with our nonce.
  async function load() {
    const nonce = newNonce();
    say('Loading the macro');
    await call('tlRequestLoad', nonce);
    const text = await awaitAnswer('tlReadLoad', nonce);
    if (typeof text !== 'string') { say('Pelmora did not answer. Press Revert to try again.', true); return; }
    let parsed;
    try { parsed = JSON.parse(text); } catch (e) { say('The macro could not be read.', true); return; }
    if (parsed.error) { say(parsed.error, true); return; }
    doc.loadNonce = nonce;
    doc.profile = parsed.profile || '';
    doc.keys = parsed.keys || {};
    doc.events = Array.isArray(parsed.events) ? parsed.events : [];
    ordered = isOrdered();
    selected = -1;
    setDirty(false);
    scrollToTop(0);
    render();
    say('');
  }

  // A save stops a hand-over of the edits, whose pieces would only slow it down: a saved document
  // needs none. An edit while saving starts one again as usual; a save that fails with none
  // started since hands the edits over again, since they are still unsaved.
  async function save() {
    if (!doc.loadNonce || saving) return false;
    saving = true;
    updateButtons();
    stopKeeping();
    const stoppedRun = keepRun;
    let saved = false;
    try {
      const nonce = newNonce();
      const editsBefore = edits;
      const reply = await call('tlSave', { nonce: nonce, loadNonce: doc.loadNonce, events: doc.events });
      if (!reply || !reply.ok) { say(reply ? reply.message : 'Not saved.', true); return false; }
      say('Saving');
      const result = await awaitAnswer('tlReadResult', nonce);
      if (!result || typeof result !== 'object') { say('Pelmora did not confirm the save.', true); return false; }
      if (!result.ok) { say(result.message || 'Not saved.', true); return false; }
      // The main process now holds exactly this list, and its snapshot is what was saved: a
      // later save from the same load is taken. Edits made while saving stay unsaved.
      saved = true;
      setDirty(edits !== editsBefore);
      say(result.message || 'Saved.');
      return true;
    } finally {
      saving = false;
      updateButtons();
      if (!saved && dirty && keptBehind && keepRun === stoppedRun) keepAgain(0);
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

  // The kept edits, after a reload; false when the text holds no document.
  function restore(text) {
    let kept;
    try { kept = JSON.parse(text); } catch (e) { return false; }
    if (!kept || typeof kept.loadNonce !== 'string' || !Array.isArray(kept.events)) return false;
    doc.loadNonce = kept.loadNonce;
    doc.profile = kept.profile || '';
    doc.keys = kept.keys || {};
    doc.events = kept.events;
    ordered = isOrdered();
    selected = -1;
    setDirty(true);
    scrollToTop(0);
    render();
    return true;
  }
  // A first load, or a load after the page's web process ended: then the unsaved edits come back,
  // or the user hears that they were lost.
  async function start() {
    const recovered = await call('tlRecoverEdits');
    if (recovered && typeof recovered.kept === 'string' && restore(recovered.kept)) {
      say(recovered.latest ? 'The editor stopped working and was reloaded; your unsaved edits were kept.'
        : 'The editor stopped working and was reloaded; your unsaved edits were kept, except the last ones made just before.');
      return;
    }
    await load();
    if (recovered && (recovered.lost || typeof recovered.kept === 'string'))
      ask('The editor stopped working and was reloaded; the edits that were not saved are lost.', [['OK', () => {}, true]]);
  }

  applyTheme();
  call('tlGetAutomation').then((b) => { busy = b === true; $('busy').classList.toggle('hidden', !busy); updateButtons(); });
  start();
})();
