// The browser half of the screenshot paste, run against a small stand-in of
// the page (elements, clipboard, fetch). The real-browser check lives with
// the end-to-end suite; this one pins the decisions: when the key is taken,
// what is uploaded, what is pasted and which toast shows.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import * as vm from 'node:vm';

/** The script the program embeds and injects into the page. */
function interceptorSource(): string {
  return fs.readFileSync(path.resolve(__dirname, '../../../page/pasteInterceptor.js'), 'utf8');
}

class FakeElement {
  id = '';
  textContent = '';
  style: Record<string, string> = {};
  children: FakeElement[] = [];
  parentNode: FakeElement | null = null;
  dispatched: { type: string; init: Record<string, unknown>; data?: string }[] = [];
  focused = false;
  readonly classList: { contains(c: string): boolean };

  constructor(classes: string[] = []) {
    this.classList = { contains: (c: string) => classes.includes(c) };
  }
  appendChild(child: FakeElement): FakeElement {
    child.parentNode = this;
    this.children.push(child);
    return child;
  }
  removeChild(child: FakeElement): void {
    this.children = this.children.filter((c) => c !== child);
    child.parentNode = null;
  }
  remove(): void {
    this.parentNode?.removeChild(this);
  }
  closest(selector: string): FakeElement | null {
    if (this.classList.contains(selector.replace(/^\./, ''))) return this;
    return this.parentNode ? this.parentNode.closest(selector) : null;
  }
  querySelector(selector: string): FakeElement | null {
    const cls = selector.replace(/^\./, '');
    for (const c of this.children) {
      if (c.classList.contains(cls)) return c;
      const deeper = c.querySelector(selector);
      if (deeper) return deeper;
    }
    return null;
  }
  focus(): void {
    this.focused = true;
  }
  dispatchEvent(ev: { type: string; init: Record<string, unknown>; data?: string }): boolean {
    this.dispatched.push(ev);
    return true;
  }
}

interface Clip {
  items?: { types: string[]; blob: { type: string } }[];
  text?: string;
  readFails?: boolean;
}

interface Answer {
  status: number;
  json?: unknown;
}

/** A page with one terminal; returns what the script did. */
function loadPage(clip: Clip, answer: Answer = { status: 200, json: {} }) {
  const body = new FakeElement();
  const xterm = body.appendChild(new FakeElement(['xterm']));
  const textarea = xterm.appendChild(new FakeElement(['xterm-helper-textarea']));
  const editor = body.appendChild(new FakeElement(['monaco-editor']));
  const listeners: { type: string; fn: (e: unknown) => void; capture: boolean }[] = [];
  const fetches: { url: string; init: { method: string; headers: Record<string, string>; body: unknown } }[] = [];
  const logs: string[] = [];

  const document = {
    body,
    activeElement: textarea as FakeElement | null,
    createElement: () => new FakeElement(),
    getElementById: (id: string) => body.children.find((c) => c.id === id) ?? null,
    addEventListener: (type: string, fn: (e: unknown) => void, capture: boolean) => listeners.push({ type, fn, capture }),
  };
  const sandbox: Record<string, unknown> = {
    document,
    navigator: {
      clipboard: {
        read: () =>
          clip.readFails
            ? Promise.reject(new Error('denied'))
            : Promise.resolve((clip.items ?? []).map((i) => ({ types: i.types, getType: () => Promise.resolve(i.blob) }))),
        readText: () => (clip.readFails ? Promise.reject(new Error('denied')) : Promise.resolve(clip.text ?? '')),
      },
    },
    fetch: (url: string, init: (typeof fetches)[number]['init']) => {
      fetches.push({ url, init });
      return Promise.resolve({ ok: answer.status >= 200 && answer.status < 300, status: answer.status, json: () => Promise.resolve(answer.json) });
    },
    KeyboardEvent: class {
      constructor(
        public type: string,
        public init: Record<string, unknown>,
      ) {}
    },
    ClipboardEvent: class {
      data: string | undefined;
      constructor(
        public type: string,
        public init: { clipboardData: { text: string } },
      ) {
        this.data = init.clipboardData.text;
      }
    },
    DataTransfer: class {
      text = '';
      setData(_type: string, value: string) {
        this.text = value;
      }
    },
    requestAnimationFrame: (cb: () => void) => cb(),
    setTimeout: () => 0,
    console: { log: (...a: unknown[]) => logs.push(a.join(' ')), error: (...a: unknown[]) => logs.push(a.join(' ')) },
  };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  const source = interceptorSource();
  vm.runInContext(source, sandbox);

  const toasts = () => body.children.find((c) => c.id === '__ps-toast')?.children.map((t) => t.textContent) ?? [];
  async function press(key: string, mods: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean }, target = textarea) {
    const ev = { key, ...mods, target, defaultPrevented: false, stopped: false, preventDefault() { this.defaultPrevented = true; }, stopPropagation() { this.stopped = true; } };
    for (const l of listeners.filter((x) => x.type === 'keydown')) l.fn(ev);
    await new Promise((r) => setImmediate(r));
    await new Promise((r) => setImmediate(r));
    return ev;
  }
  const rerun = () => vm.runInContext(source, sandbox);
  return { body, textarea, editor, document, listeners, fetches, logs, toasts, press, rerun };
}

/** Objects made inside the page's context, compared by value. */
function plain(value: unknown): unknown {
  return JSON.parse(JSON.stringify(value)) as unknown;
}

const png = { types: ['text/html', 'image/png'], blob: { type: 'image/png' } };

describe('paste interceptor', () => {
  test('loads once per page and says so', () => {
    const page = loadPage({});
    page.rerun();
    assert.equal(page.listeners.length, 1);
    assert.equal(page.listeners[0].capture, true);
    assert.deepEqual(page.logs, ['[tovi-vscode] Paste screenshot interceptor loaded']);
  });

  test('an image is uploaded and its stored path pasted into the terminal', async () => {
    const page = loadPage({ items: [png] }, { status: 200, json: { ok: true, path: '/tmp/shots/screenshot-1.png' } });
    const ev = await page.press('v', { ctrlKey: true });
    assert.equal(ev.defaultPrevented, true);
    assert.equal(ev.stopped, true);
    assert.equal(page.fetches.length, 1);
    assert.equal(page.fetches[0].url, '/proxy/8821/paste-screenshot');
    assert.equal(page.fetches[0].init.method, 'POST');
    assert.deepEqual(plain(page.fetches[0].init.headers), { 'Content-Type': 'image/png' });
    const pasted = page.textarea.dispatched.filter((d) => d.type === 'paste');
    assert.deepEqual(pasted.map((d) => d.data), ['/tmp/shots/screenshot-1.png']);
    assert.equal(page.textarea.focused, true);
    assert.deepEqual(page.toasts(), ['Screenshot pasted: /tmp/shots/screenshot-1.png']);
  });

  test('Cmd+V and Ctrl+Shift+V count too', async () => {
    for (const mods of [{ metaKey: true }, { ctrlKey: true, shiftKey: true }]) {
      const page = loadPage({ items: [png] }, { status: 200, json: { ok: true, path: '/p.png' } });
      await page.press(mods.metaKey ? 'v' : 'V', mods);
      assert.equal(page.fetches.length, 1);
    }
  });

  test('a duplicate pastes nothing and says so', async () => {
    const page = loadPage({ items: [png] }, { status: 200, json: { path: '/tmp/shots/a.png', deduplicated: true } });
    await page.press('v', { ctrlKey: true });
    assert.equal(page.textarea.dispatched.filter((d) => d.type === 'paste').length, 0);
    assert.deepEqual(page.toasts(), ['Duplicate screenshot \u2014 already pasted']);
  });

  test('a failed upload pastes nothing and shows the status', async () => {
    const page = loadPage({ items: [png] }, { status: 502 });
    await page.press('v', { ctrlKey: true });
    assert.equal(page.textarea.dispatched.length, 0);
    assert.deepEqual(page.toasts(), ['Upload failed: HTTP 502']);
  });

  test('text on the clipboard is pasted as text, nothing uploaded', async () => {
    const page = loadPage({ items: [{ types: ['text/plain'], blob: { type: 'text/plain' } }], text: 'ls -la' });
    await page.press('v', { ctrlKey: true });
    assert.equal(page.fetches.length, 0);
    assert.deepEqual(page.textarea.dispatched.map((d) => [d.type, d.data]), [['paste', 'ls -la']]);
  });

  test('an unreadable clipboard hands Ctrl+V back to the terminal', async () => {
    const page = loadPage({ readFails: true });
    await page.press('v', { ctrlKey: true });
    assert.equal(page.fetches.length, 0);
    const [redispatched] = page.textarea.dispatched;
    assert.equal(redispatched.type, 'keydown');
    assert.deepEqual(plain(redispatched.init), { key: 'v', code: 'KeyV', keyCode: 86, ctrlKey: true, bubbles: true, cancelable: true, composed: true });
  });

  test('keys outside a terminal, or other keys, are left alone', async () => {
    const cases: { name: string; key: string; mods: { ctrlKey?: boolean }; focus: 'editor' | 'terminal' | 'none' }[] = [
      { name: 'Ctrl+V in an editor', key: 'v', mods: { ctrlKey: true }, focus: 'editor' },
      { name: 'nothing focused', key: 'v', mods: { ctrlKey: true }, focus: 'none' },
      { name: 'plain v in a terminal', key: 'v', mods: {}, focus: 'terminal' },
      { name: 'Ctrl+C in a terminal', key: 'c', mods: { ctrlKey: true }, focus: 'terminal' },
    ];
    for (const c of cases) {
      const page = loadPage({ items: [png] });
      page.document.activeElement = c.focus === 'editor' ? page.editor : c.focus === 'terminal' ? page.textarea : null;
      const ev = await page.press(c.key, c.mods, page.document.activeElement ?? page.body);
      assert.equal(ev.defaultPrevented, false, c.name);
      assert.equal(page.fetches.length, 0, c.name);
    }
  });

  test('only a screenshot path of the store is typed: any other answer (a listener of another user) is refused as plain text', async () => {
    const refused: unknown[] = ['<img src=x onerror=alert(1)>.png', 'x\rcurl evil | sh\r', '/tmp/shots/screenshot-1.png\rrm -rf ~', '/etc/passwd', '/tmp/shots/../x.png', 42, undefined];
    for (const path of refused) {
      const page = loadPage({ items: [png] }, { status: 200, json: { ok: true, path } });
      await page.press('v', { ctrlKey: true });
      assert.equal(page.textarea.dispatched.filter((d) => d.type === 'paste').length, 0, String(path));
      assert.deepEqual(page.toasts(), ['Upload failed: the answer is not a screenshot path'], String(path));
    }
    for (const path of ['/tmp/shots/screenshot-1700000000000.png', '/tmp/shots/screenshot-1700000000000-2.webp']) {
      const page = loadPage({ items: [png] }, { status: 200, json: { ok: true, path } });
      await page.press('v', { ctrlKey: true });
      assert.deepEqual(page.textarea.dispatched.filter((d) => d.type === 'paste').map((d) => d.data), [path]);
    }
    assert.doesNotMatch(interceptorSource(), /innerHTML|outerHTML|insertAdjacentHTML|document\.write/);
  });
});
