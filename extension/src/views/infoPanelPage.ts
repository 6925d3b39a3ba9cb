// The info panel: what the extension is, and the command lines to try.
import { contentSecurityPolicy, escapeHtml, scriptJson, type PageBasics } from './html';

export interface InfoRow {
  /** What the row shows. */
  shown: string;
  /** What a click copies, when it differs from what is shown. */
  copies?: string;
  tag: string;
}

export interface InfoCard {
  title: string;
  rows: InfoRow[];
}

export const INFO_CARDS: readonly InfoCard[] = [
  {
    title: 'Commands',
    rows: [
      { shown: 'tovi-vscode health', tag: 'Check status' },
      { shown: 'tovi-vscode sidebar toggle', tag: 'Toggle sidebar' },
      { shown: 'tovi-vscode terminal new', tag: 'New terminal' },
      { shown: 'tovi-vscode open /path/to/file', tag: 'Open file' },
      { shown: 'tovi-vscode reveal /path/to/folder', tag: 'Explorer sidebar' },
    ],
  },
  {
    title: 'AI & Extensions',
    rows: [
      { shown: 'tovi-vscode claude new', tag: 'New Claude Code chat' },
      { shown: 'tovi-vscode mode claudecode', tag: 'Clean AI-only screen' },
      { shown: 'tovi-vscode extensions search "python"', tag: 'Search extensions' },
    ],
  },
  {
    title: 'Utilities',
    rows: [
      { shown: 'tovi-vscode notify "Hello"', copies: 'tovi-vscode notify "Hello from Tovi"', tag: 'Toast notification' },
      { shown: 'tovi-vscode reload', tag: 'Reload VS Code' },
      { shown: 'tovi-vscode --help', tag: 'All commands' },
    ],
  },
];

const CLICK_TO_COPY = 'click to copy';
const COPIED = 'copied!';
const COPIED_MS = 1500;

const STYLE = `
body { margin: 0; padding: 32px; background: #0f1419; color: #e6e6e6; font-family: var(--vscode-font-family, system-ui, sans-serif); }
.logo { width: 48px; height: 48px; display: inline-flex; }
.logo svg { width: 100%; height: 100%; }
h1 { margin: 8px 0 4px; font-size: 1.8em; }
.subtitle { margin: 0 0 12px; color: #9aa5b1; }
.badge { display: inline-block; padding: 3px 10px; border-radius: 12px; background: #00b8b0; color: #0f1419; font-weight: 600; font-size: 0.9em; }
.description { max-width: 720px; line-height: 1.5; color: #c5ccd3; }
.cards { display: flex; flex-wrap: wrap; gap: 16px; margin: 20px 0; }
.card { background: #1a2129; border: 1px solid #2a3440; border-radius: 8px; padding: 14px 16px; min-width: 280px; flex: 1; }
.card h2 { margin: 0 0 8px; font-size: 1.05em; color: #00b8b0; }
.cmd { all: unset; box-sizing: border-box; width: 100%; display: flex; justify-content: space-between; gap: 12px; padding: 6px 8px; border-radius: 4px; cursor: pointer; }
.cmd:hover, .cmd:focus-visible { background: #243040; }
.cmd code { font-family: var(--vscode-editor-font-family, monospace); color: #e6e6e6; }
.cmd .what { color: #9aa5b1; font-size: 0.85em; text-align: right; }
.cmd .hint { display: block; color: #5f6b78; font-size: 0.8em; }
.cmd.copied .hint { color: #00b8b0; }
.buttons { display: flex; gap: 12px; margin: 8px 0 24px; }
.buttons button { padding: 8px 16px; border: 0; border-radius: 4px; cursor: pointer; background: #00b8b0; color: #0f1419; font-weight: 600; }
.buttons button.secondary { background: #2a3440; color: #e6e6e6; }
footer { color: #5f6b78; font-size: 0.85em; }
`;

function rowHtml(row: InfoRow): string {
  return (
    `<button class="cmd" data-copy="${escapeHtml(row.copies ?? row.shown)}"><code>${escapeHtml(row.shown)}</code>` +
    `<span class="what">${escapeHtml(row.tag)}<span class="hint">${CLICK_TO_COPY}</span></span></button>`
  );
}

function script(): string {
  return `
(function () {
  const vscode = acquireVsCodeApi();
  const CLICK_TO_COPY = ${scriptJson(CLICK_TO_COPY)};
  const COPIED = ${scriptJson(COPIED)};
  const COPIED_MS = ${scriptJson(COPIED_MS)};

  function fallbackCopy(text) {
    const area = document.createElement('textarea');
    area.value = text;
    document.body.appendChild(area);
    area.select();
    try { document.execCommand('copy'); } finally { area.remove(); }
  }
  function copy(text) {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      return navigator.clipboard.writeText(text).catch(function () { fallbackCopy(text); });
    }
    fallbackCopy(text);
    return Promise.resolve();
  }

  document.querySelectorAll('.cmd').forEach(function (row) {
    row.addEventListener('click', function () {
      void copy(row.dataset.copy).then(function () {
        const hint = row.querySelector('.hint');
        row.classList.add('copied');
        hint.textContent = COPIED;
        clearTimeout(row._timer);
        row._timer = setTimeout(function () {
          row.classList.remove('copied');
          hint.textContent = CLICK_TO_COPY;
        }, COPIED_MS);
      });
    });
  });
  document.getElementById('open-terminal').addEventListener('click', function () { vscode.postMessage({ type: 'openTerminal' }); });
  document.getElementById('new-chat').addEventListener('click', function () { vscode.postMessage({ type: 'newChat' }); });
})();
`;
}

export function infoPanelHtml(p: PageBasics): string {
  const cards = INFO_CARDS.map(
    (c) => `<div class="card"><h2>${escapeHtml(c.title)}</h2>${c.rows.map(rowHtml).join('')}</div>`,
  ).join('\n');
  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta http-equiv="Content-Security-Policy" content="${escapeHtml(contentSecurityPolicy(p.cspSource, p.nonce))}">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Tovi VS Code</title>
<style>${STYLE}</style>
</head>
<body>
<span class="logo">${p.logoSvg}</span>
<h1>Tovi VS Code</h1>
<p class="subtitle">VS Code extension for Tovi Docker containers</p>
<span class="badge">Extension active on port ${escapeHtml(String(p.port))}</span>
<p class="description">Scripts, shell users and AI agents in this container control the editor through the
<code>tovi-vscode</code> command: it talks to this extension over HTTP on 127.0.0.1. Click a command line to copy it,
then paste it into a terminal.</p>
<div class="cards">
${cards}
</div>
<div class="buttons"><button id="open-terminal">Open Terminal</button><button id="new-chat" class="secondary">New Claude Code Chat</button></div>
<footer>Port ${escapeHtml(String(p.port))} · tovi-vscode ${escapeHtml(p.version)}</footer>
<script nonce="${escapeHtml(p.nonce)}">${script()}</script>
</body>
</html>`;
}
