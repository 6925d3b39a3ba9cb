// What the workbench page shows, read from its DOM.
import { waitFor } from './editor.mjs';

export const PARTS = ['activitybar', 'sidebar', 'editor', 'panel', 'statusbar'];

/** Visibility of the workbench parts: { activitybar: true, sidebar: false, ... }. */
export function parts(page) {
  return page.evaluate((names) => {
    const out = {};
    for (const n of names) {
      const el = document.querySelector(`.monaco-workbench .part.${n}`);
      out[n] = !!el && el.offsetParent !== null && el.offsetHeight > 0 && el.offsetWidth > 0;
    }
    return out;
  }, PARTS);
}

export async function waitForParts(page, wanted, what = JSON.stringify(wanted)) {
  return waitFor(`workbench parts ${what}`, async () => {
    const now = await parts(page);
    return Object.entries(wanted).every(([k, v]) => now[k] === v) ? now : null;
  }, { timeoutMs: 10000 });
}

/** Editor tab labels; the active one ends with " [active]". */
export function tabs(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.tabs-container .tab')].map(
      (t) => (t.getAttribute('aria-label') || '') + (t.classList.contains('active') ? ' [active]' : ''),
    ),
  );
}

export function toasts(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.notifications-toasts .notification-list-item-message')].map((e) => e.textContent),
  );
}

export function terminalNames(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.terminal-tabs-entry .label-name')].map((e) => e.textContent.trim()),
  );
}

/** Text of every terminal's visible rows (DOM renderer). */
export function terminalText(page) {
  return page.evaluate(() => [...document.querySelectorAll('.xterm-rows')].map((e) => e.textContent).join('\n'));
}

/** The paste script's toasts (its own container, not the workbench's). */
export function pasteToasts(page) {
  return page.evaluate(() => [...document.querySelectorAll('#__ps-toast > *')].map((e) => e.textContent));
}

export async function waitForText(what, read, needle, timeoutMs = 10000) {
  let last = '';
  try {
    return await waitFor(what, async () => {
      const v = await read();
      last = Array.isArray(v) ? v.join('\n') : v;
      return (needle instanceof RegExp ? needle.test(last) : last.includes(needle)) ? v : null;
    }, { timeoutMs });
  } catch (e) {
    // What was there instead tells a slow editor from a wrong one.
    e.message += `; last seen: ${JSON.stringify(last.slice(-400))}`;
    throw e;
  }
}

/** Clicks an activity bar entry by its label (e.g. "Tovi"). */
export async function clickActivity(page, label) {
  await page.locator(`.activitybar .action-item .action-label[aria-label^="${label}"]`).first().click();
}

/** The frame of a webview whose page contains the given text. */
export async function webviewFrame(page, text, timeoutMs = 20000) {
  return waitFor(`a webview showing "${text}"`, async () => {
    for (const f of page.frames()) {
      if (f === page.mainFrame()) continue;
      try {
        const body = await f.evaluate(() => document.body?.innerText || '');
        if (body.includes(text)) return f;
      } catch {
        /* frame went away */
      }
    }
    return null;
  }, { timeoutMs, intervalMs: 300 });
}

/** A PNG unique to this run, drawn in the page; returns its bytes as base64. */
export function putImageOnClipboard(page) {
  return page.evaluate(async (label) => {
    const c = document.createElement('canvas');
    c.width = 160;
    c.height = 48;
    const g = c.getContext('2d');
    g.fillStyle = '#00b8b0';
    g.fillRect(0, 0, 160, 48);
    g.fillStyle = '#000';
    g.font = '14px sans-serif';
    g.fillText(label, 6, 28);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  }, `e2e ${Date.now()} ${Math.random()}`);
}

/** Opens a new terminal and gives it the keyboard. */
export async function focusNewTerminal(page, runTovi) {
  const r = await runTovi(['terminal', 'new']);
  if (r.status !== 0) throw new Error(`terminal new: ${r.text}`);
  await new Promise((res) => setTimeout(res, 1500));
  await page.locator('.terminal-wrapper.active .xterm-screen, .xterm-screen').last().click();
  await page.locator('.xterm-helper-textarea').last().focus();
  // Keys typed before the shell's line editor starts can be dropped: wait for its prompt.
  const prompt = () =>
    page.evaluate(() => {
      const rows = document.querySelector('.terminal-wrapper.active .xterm-rows') ?? [...document.querySelectorAll('.xterm-rows')].pop();
      return /[$#%>]\s*$/.test((rows?.textContent ?? '').replace(/\u00a0/g, ' ').trimEnd());
    });
  for (const end = Date.now() + 15000; Date.now() < end && !(await prompt()); ) await new Promise((res) => setTimeout(res, 200));
}
