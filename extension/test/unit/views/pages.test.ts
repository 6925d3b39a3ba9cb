import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import * as vm from 'node:vm';
import { BUILTIN_LOGO_SVG, escapeHtml, logoPath, readLogoSvg, type PageBasics } from '../../../src/views/html';
import { infoPanelHtml, INFO_CARDS } from '../../../src/views/infoPanelPage';
import { sidebarHtml, sidebarSections } from '../../../src/views/sidebarPage';

const basics: PageBasics = {
  cspSource: 'https://file+.vscode-resource.example',
  nonce: 'n0nce-abc_123',
  version: '1.1.11',
  port: 8822,
  logoSvg: '<svg viewBox="0 0 1 1"><circle r="1"/></svg>',
};

function scriptsOf(html: string): { nonce: string | undefined; body: string }[] {
  return [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)].map((m) => ({
    nonce: /nonce="([^"]*)"/.exec(m[1])?.[1],
    body: m[2],
  }));
}

describe('page policy and escaping', () => {
  for (const [name, html] of [
    ['sidebar', sidebarHtml(basics)],
    ['info panel', infoPanelHtml(basics)],
  ] as const) {
    test(`${name}: nothing loads by default and only the nonce script runs`, () => {
      const csp = (/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html)?.[1] ?? '').replace(/&#39;/g, "'");
      assert.match(csp, /^default-src 'none'; /);
      assert.match(csp, /script-src 'nonce-n0nce-abc_123'$/);
      assert.doesNotMatch(csp, /unsafe-eval|script-src[^;]*unsafe-inline/);
      const scripts = scriptsOf(html);
      assert.equal(scripts.length, 1);
      assert.equal(scripts[0].nonce, basics.nonce);
      assert.doesNotMatch(html, /\son[a-z]+=/i, 'no inline handlers');
      assert.ok(html.includes(basics.logoSvg));
    });
  }

  test('escapeHtml covers markup and both quotes', () => {
    assert.equal(escapeHtml(`<a href="x" title='y'>&</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  });

  test('inserted values cannot break out of the page', () => {
    const html = sidebarHtml({ ...basics, version: '1.0"><script>alert(1)</script>' });
    assert.equal(scriptsOf(html).length, 1);
    assert.ok(html.includes('v1.0&quot;&gt;&lt;script&gt;'));
  });
});

describe('the brand logo', () => {
  test('is read from the home folder: the <svg> element only, else the built-in mark', () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'logo-'));
    try {
      assert.equal(readLogoSvg(home), BUILTIN_LOGO_SVG);
      fs.mkdirSync(path.dirname(logoPath(home)), { recursive: true });
      const cases: [string, string][] = [
        ['<?xml version="1.0"?>\n<!DOCTYPE svg>\n<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>\n', '<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>'],
        ['<SVG><g/></SVG>', '<SVG><g/></SVG>'],
        ['not an image', BUILTIN_LOGO_SVG],
        ['<svgx></svgx>', BUILTIN_LOGO_SVG],
      ];
      for (const [file, want] of cases) {
        fs.writeFileSync(logoPath(home), file);
        assert.equal(readLogoSvg(home), want);
      }
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});

describe('sidebar page', () => {
  const html = sidebarHtml(basics);

  test('header, port line and eight sections with only Overview open', () => {
    assert.match(html, /<span class="title">Tovi<\/span><span class="version">v1\.1\.11<\/span>/);
    assert.match(html, /<p class="port">Port <b>8822<\/b><\/p>/);
    assert.match(sidebarHtml({ ...basics, windowId: 'wab<c' }), /<p class="port">Port <b>8822<\/b> · window <b>wab&lt;c<\/b><\/p>/);
    const sections = [...html.matchAll(/<section class="([^"]*)"><button class="section-header"[^>]*><span class="chevron"><\/span>([^<]*)</g)];
    assert.deepEqual(
      sections.map((m) => [m[2], m[1]]),
      [
        ['Overview', 'section open'],
        ['Modes', 'section'],
        ['Commands', 'section'],
        ['AI Prompts', 'section'],
        ['Settings &amp; Theme', 'section'],
        ['Exec &amp; Queue', 'section'],
        ['Container &amp; Keys', 'section'],
        ['Extensions', 'section'],
      ],
    );
    assert.ok(html.includes('Live settings control — changes apply immediately via the VS Code API, no window reload, so active Claude sessions survive.'));
  });

  test('every row carries its command line, action and tag', () => {
    let rows = 0;
    for (const section of sidebarSections()) {
      for (const row of section.rows) {
        rows++;
        assert.ok(
          html.includes(`data-action="${row.action}" data-text="${escapeHtml(row.text)}"`),
          `${section.title}: ${row.label}`,
        );
        assert.ok(html.includes(`>${escapeHtml(row.label)}</span><span class="tag" data-tag="${escapeHtml(row.tag)}">`));
      }
      for (const url of section.urlRows ?? []) assert.ok(html.includes(`data-query="${escapeHtml(url.query)}"`));
    }
    assert.equal(rows, 5 + 12 + 5 + 6 + 5 + 3 + 5);
    assert.ok(html.includes('data-text="tovi-vscode mode tty -c &quot;echo Hello World&quot; -n &quot;Hello&quot;"'));
    assert.ok(html.includes('data-action="run" data-text="tovi-vscode queue pull --peek"'));
  });

  test("share links open the window's folder, and the suggested theme is the one given", () => {
    const page = sidebarHtml(basics, { folder: '/srv/my app', theme: 'Solarized Light' });
    assert.ok(page.includes('data-query="/?mode=claudetty&amp;folder=/srv/my%20app"'));
    assert.ok(page.includes(`data-text="tovi-vscode theme set &#39;Solarized Light&#39;"`));
    assert.doesNotMatch(page, /home\/tovi\/project|Tovi Dark/);
    // No folder, no theme: links without a folder, and a placeholder to fill in.
    const bare = sidebarHtml(basics);
    assert.ok(bare.includes('data-query="/?mode=tty"'));
    assert.ok(bare.includes('data-text="tovi-vscode theme set &lt;theme&gt;"'));
  });
});

describe('info panel page', () => {
  const html = infoPanelHtml(basics);
  test('heading, badge, cards, buttons and footer', () => {
    for (const text of [
      '<h1>Tovi VS Code</h1>',
      'VS Code extension for Tovi Docker containers',
      'Extension active on port 8822',
      '<button id="open-terminal">Open Terminal</button>',
      'New Claude Code Chat</button>',
      '<footer>Port 8822 · tovi-vscode 1.1.11</footer>',
      'data-copy="tovi-vscode notify &quot;Hello from Tovi&quot;"><code>tovi-vscode notify &quot;Hello&quot;</code>',
    ]) {
      assert.ok(html.includes(text), text);
    }
    assert.deepEqual(INFO_CARDS.map((c) => c.rows.length), [5, 3, 3]);
    assert.equal((html.match(/class="hint">click to copy</g) ?? []).length, 11);
  });
});

// A small stand-in for the browser, enough to run the sidebar's page script.
class FakeElement {
  dataset: Record<string, string>;
  textContent = '';
  readonly classes = new Set<string>();
  readonly listeners: Record<string, (e: unknown) => void> = {};
  readonly children: Record<string, FakeElement> = {};
  parentElement: FakeElement | undefined;
  constructor(dataset: Record<string, string> = {}, classes: string[] = []) {
    this.dataset = dataset;
    classes.forEach((c) => this.classes.add(c));
  }
  classList = {
    add: (c: string) => this.classes.add(c),
    remove: (c: string) => this.classes.delete(c),
    toggle: (c: string) => (this.classes.has(c) ? (this.classes.delete(c), false) : (this.classes.add(c), true)),
  };
  addEventListener(type: string, fn: (e: unknown) => void): void {
    this.listeners[type] = fn;
  }
  setAttribute(): void {}
  querySelector(sel: string): FakeElement | null {
    return this.children[sel] ?? null;
  }
  closest(sel: string): FakeElement | null {
    return this.classes.has(sel.replace(/^.*\./, '')) ? this : null;
  }
}

/** A canvas whose text widths come from a table: installed families by name, anything else as its fallback. */
function fakeCanvas(installed: Record<string, number>, asked: string[]) {
  const fallbackWidth: Record<string, number> = { monospace: 600, 'sans-serif': 500, serif: 520 };
  let font = '10px sans-serif';
  return {
    getContext: () => ({
      set font(value: string) {
        asked.push(value);
        font = value;
      },
      get font() {
        return font;
      },
      measureText: () => {
        const m = /^72px (?:"((?:[^"\\]|\\.)*)", )?(\S+)$/.exec(font);
        if (!m) throw new Error(`unexpected font ${font}`);
        const family = m[1]?.replace(/\\(.)/g, '$1');
        if (family === 'Broken') throw new Error('SyntaxError');
        return { width: family !== undefined && family in installed ? installed[family] : fallbackWidth[m[2]] };
      },
    }),
  };
}

function runSidebarScript(elements: Record<string, FakeElement[]>, installed: Record<string, number> = {}, asked: string[] = []) {
  const posted: unknown[] = [];
  const timers: (() => void)[] = [];
  let onMessage: ((e: { data: unknown }) => void) | undefined;
  const context = vm.createContext({
    acquireVsCodeApi: () => ({ postMessage: (m: unknown) => posted.push(JSON.parse(JSON.stringify(m))) }),
    document: {
      querySelectorAll: (sel: string) => elements[sel] ?? [],
      createElement: (tag: string) => (tag === 'canvas' ? fakeCanvas(installed, asked) : undefined),
    },
    location: { ancestorOrigins: ['https://ws.example:8443'], origin: 'vscode-webview://abc' },
    window: { addEventListener: (_: string, fn: (e: { data: unknown }) => void) => (onMessage = fn) },
    setTimeout: (fn: () => void) => timers.push(fn),
    clearTimeout: () => undefined,
  });
  vm.runInContext(scriptsOf(sidebarHtml(basics))[0].body, context);
  return { posted, timers, send: (data: unknown) => onMessage?.({ data }) };
}

describe('sidebar page script', () => {
  test('a family counts as available only when text in it measures unlike its fallbacks', () => {
    const asked: string[] = [];
    // "DejaVu Sans" is what sans-serif renders with here: the other fallbacks tell it apart.
    const page = runSidebarScript({}, { Inter: 480, 'DejaVu Sans': 500, 'Odd "Name"': 610 }, asked);
    const families = ['Inter', 'DejaVu Sans', 'Odd "Name"', 'Fira Code', 'Definitely Not A Font', 'Broken'];
    page.send({ type: 'checkFonts', id: 4, families });
    page.send({ type: 'somethingElse' });
    assert.deepEqual(page.posted, [
      {
        type: 'fontsResult',
        id: 4,
        results: families.map((family) => ({ family, available: ['Inter', 'DejaVu Sans', 'Odd "Name"'].includes(family) })),
      },
    ]);
    assert.ok(asked.includes('72px "Odd \\"Name\\"", monospace'), 'the name is quoted with its quotes escaped');
    assert.deepEqual(
      asked.filter((f) => f.includes('Fira Code')),
      ['72px "Fira Code", monospace', '72px "Fira Code", sans-serif', '72px "Fira Code", serif'],
      'a missing family is measured against every fallback',
    );
  });

  test('rows post run or copy; a copied row reads "copied!" until its timer ends; URL rows use the workbench origin', () => {
    const tag = new FakeElement({ tag: 'copy' });
    const copyRow = new FakeElement({ action: 'copy', text: 'tovi-vscode mode tty' });
    copyRow.children['.tag'] = tag;
    const runRow = new FakeElement({ action: 'run', text: 'tovi-vscode queue pull --peek' });
    const urlRow = new FakeElement({ query: '/?mode=tty&folder=/home/tovi/project' }, ['url']);
    const link = new FakeElement();
    urlRow.children['.link'] = link;
    const section = new FakeElement();
    const header = new FakeElement();
    header.parentElement = section;
    const page = runSidebarScript(
      { '.row[data-action]': [copyRow, runRow], '.row.url': [urlRow], '.section-header': [header] },
    );
    runRow.listeners.click({});
    copyRow.listeners.click({});
    assert.equal(tag.textContent, 'copied!');
    assert.ok(copyRow.classes.has('copied'));
    page.timers.forEach((fn) => fn());
    assert.equal(tag.textContent, 'copy');
    assert.ok(!copyRow.classes.has('copied'));
    assert.equal(link.textContent, 'https://ws.example:8443/?mode=tty&folder=/home/tovi/project');
    urlRow.listeners.click({ target: new FakeElement({}, ['tag', 'open']) });
    header.listeners.click({});
    assert.ok(section.classes.has('open'));
    assert.deepEqual(page.posted, [
      { type: 'run', text: 'tovi-vscode queue pull --peek' },
      { type: 'copy', text: 'tovi-vscode mode tty' },
      { type: 'openUrl', url: 'https://ws.example:8443/?mode=tty&folder=/home/tovi/project' },
    ]);
  });
});
