// The sidebar page: a launcher and cheat sheet for the command-line
// program, and the page side of the font check.
import { shellWord } from '../ops/shellWord';
import { shareQuery, type ShareMode } from './commandLine';
import { familyRenders } from './fontCheck';
import { escapeHtml, contentSecurityPolicy, scriptJson, type PageBasics } from './html';

export interface CommandRow {
  label: string;
  tag: string;
  action: 'copy' | 'run';
  text: string;
  tip: string;
}

/** A link into the workbench; the page prefixes its origin. */
export interface UrlRow {
  label: string;
  query: string;
  tip: string;
}

export interface SidebarSection {
  title: string;
  intro: string;
  rows: CommandRow[];
  urlHeading?: string;
  urlRows?: UrlRow[];
}

const copy = (label: string, tag: string, text: string, tip: string): CommandRow => ({ label, tag, action: 'copy', text, tip });
const run = (label: string, tag: string, text: string, tip: string): CommandRow => ({ label, tag, action: 'run', text, tip });
const prompt = (text: string): CommandRow => ({
  label: `"${text}"`,
  tag: 'copy',
  action: 'copy',
  text,
  tip: 'Copy this prompt and give it to your AI assistant',
});

export const OVERVIEW_TEXT =
  'Tovi VS Code lets shell users, scripts and AI agents in this container drive the editor you are looking at: ' +
  'open and reveal files, switch full-screen modes for Claude Code or a terminal, change settings, themes and fonts live, ' +
  'run shell commands and pass events through a small queue — all with the tovi-vscode command. ' +
  'Click a row to copy its command line or run it in the tovi-vscode terminal.';

/** What the rows are built from, read from the window when the page is built. */
export interface SidebarContext {
  /** The window's first workspace folder: what the share links open. */
  folder?: string;
  /** An installed colour theme to suggest. */
  theme?: string;
}

/** The rows; `<name>` in a run row's line is asked for before it runs. */
export function sidebarSections(ctx: SidebarContext = {}): SidebarSection[] {
  const share = (label: string, m: ShareMode, tip: string): UrlRow => ({ label, query: shareQuery(m, ctx.folder), tip });
  const theme = ctx.theme !== undefined ? shellWord(ctx.theme) : '<theme>';
  return [
    { title: 'Overview', intro: OVERVIEW_TEXT, rows: [] },
    {
      title: 'Modes',
      intro: 'Full-screen layouts for focused work; mode reset brings the usual layout back.',
      rows: [
        copy('mode claudecode', 'copy', 'tovi-vscode mode claudecode', 'Only the Claude Code panel, everything else hidden'),
        copy('mode claudetty', 'copy', 'tovi-vscode mode claudetty', 'Claude in a full-screen terminal'),
        copy('mode tty', 'copy', 'tovi-vscode mode tty', 'A full-screen terminal'),
        copy('mode tty -c <cmd>', 'copy', 'tovi-vscode mode tty -c "echo Hello World" -n "Hello"', 'A full-screen terminal named "Hello" that runs a command'),
        copy('mode reset', 'copy', 'tovi-vscode mode reset', 'Leave any mode and restore the layout'),
      ],
      urlHeading: 'Share via URL',
      urlRows: [
        share('?mode=claudecode', { mode: 'claudecode' }, 'A link that opens this folder in Claude Code mode'),
        share('?mode=claudetty', { mode: 'claudetty' }, 'A link that opens this folder in Claude terminal mode'),
        share('?mode=tty', { mode: 'tty' }, 'A link that opens this folder in terminal mode'),
        share('?mode=tty&cmd=echo...', { mode: 'tty', cmd: 'echo Hello World from tovi-vscode' }, 'A link that opens a full-screen terminal running a command'),
      ],
    },
    {
      title: 'Commands',
      intro: 'Layout, files and window commands. Click to run one in the tovi-vscode terminal.',
      rows: [
        run('sidebar toggle', 'show/hide', 'tovi-vscode sidebar toggle', 'Show or hide the primary sidebar'),
        run('panel toggle', 'bottom', 'tovi-vscode panel toggle', 'Show or hide the bottom panel'),
        run('terminal new', 'new', 'tovi-vscode terminal new', 'Open a new terminal'),
        run('activity-bar toggle', 'icons', 'tovi-vscode activity-bar toggle', 'Show or hide the activity bar'),
        run('open <file>', 'tab', 'tovi-vscode open <file>', 'Open a file in an editor tab (asks which)'),
        run('reveal <path>', 'explorer', 'tovi-vscode reveal <path>', 'Show a file or folder in the Explorer (asks which)'),
        run('preview <md>', 'markdown', 'tovi-vscode preview <file.md>', 'Open the rendered Markdown preview (asks which)'),
        run('extensions search', 'find', 'tovi-vscode extensions search python', 'Search the Extensions view'),
        run('extensions install', 'by id', 'tovi-vscode extensions install ms-python.python', 'Install an extension by its id (asks first)'),
        run('reload', 'window', 'tovi-vscode reload', 'Reload the editor window'),
        run('notify <msg>', 'toast', 'tovi-vscode notify hello', 'Show a notification'),
        run('--help', 'all', 'tovi-vscode --help', 'Every command and option'),
      ],
    },
    {
      title: 'AI Prompts',
      intro: 'Things to ask your AI assistant; it drives the editor with tovi-vscode for you.',
      rows: [
        prompt('open my README in vscode'),
        prompt('search for the python extension and install it'),
        prompt('put vscode in claude code only mode'),
        prompt('open a new claude code chat for me'),
        prompt("show my project's data folder in the vscode explorer"),
      ],
    },
    {
      title: 'Settings & Theme',
      intro:
        'Live settings control — changes apply immediately via the VS Code API, no window reload, so active Claude sessions survive.',
      rows: [
        run('config get <key>', 'read', 'tovi-vscode config get workbench.colorTheme', 'Read a setting with its default, user and workspace values'),
        copy('config set <key> <val>', 'live', 'tovi-vscode config set editor.fontSize 14', 'Write a user setting, applied at once'),
        run('theme get', '+list', 'tovi-vscode theme get', 'The active colour theme and every installed one'),
        copy('theme set <name>', 'live', `tovi-vscode theme set ${theme}`, 'Switch the colour theme (an installed one)'),
        run('font get', 'resolved', 'tovi-vscode font get', 'Font settings and the families really rendered'),
        copy('font set --flags', 'live', 'tovi-vscode font set --editor-size 14 --prose-family Inter', 'Set font families and sizes'),
      ],
    },
    {
      title: 'Exec & Queue',
      intro: 'Run shell commands through the editor, and pass events between processes.',
      rows: [
        copy('exec <command>', 'stream', 'tovi-vscode exec "ls -la"', 'Run a shell command, output streamed live'),
        copy('queue push <topic>', 'event', 'tovi-vscode queue push login --type refresh-needed --payload {}', 'Add an event to the queue'),
        run('queue pull', 'consume', 'tovi-vscode queue pull --peek', 'Look at queued events without taking them'),
        run('queue status', 'depth', 'tovi-vscode queue status', 'How many events wait, per topic'),
        copy('queue clear', 'drop', 'tovi-vscode queue clear', 'Drop queued events'),
      ],
    },
    {
      title: 'Container & Keys',
      intro: 'Which container this is, and the state of its API key file.',
      rows: [
        run('container', 'qd/qw', 'tovi-vscode container', 'Identify the container: local or cloud workspace'),
        run('apikey status', 'check', 'tovi-vscode apikey status', 'Whether the API key file exists and is readable'),
        copy('apikey set', 'inject', 'tovi-vscode apikey set --stdin', 'Write a new API key read from standard input'),
      ],
    },
    {
      title: 'Extensions',
      intro: 'Installed extensions, with the AI assistants among them.',
      rows: [
        run('extensions list', '+ai', 'tovi-vscode extensions list', 'Installed extensions and AI assistants'),
        copy('extensions status <id>', 'version', 'tovi-vscode extensions status anthropic.claude-code --latest', 'Installed and latest version of one extension'),
        copy('extensions update [id]', 'gallery', 'tovi-vscode extensions update anthropic.claude-code', 'Update one extension, or all'),
        run('extensions search', 'find', 'tovi-vscode extensions search python', 'Search the Extensions view'),
        copy('extensions install', 'by id', 'tovi-vscode extensions install ms-python.python', 'Install an extension by its id'),
      ],
    },
  ];
}

function commandRowHtml(row: CommandRow): string {
  return (
    `<button class="row" data-action="${row.action}" data-text="${escapeHtml(row.text)}" title="${escapeHtml(row.tip)}">` +
    `<span class="label">${escapeHtml(row.label)}</span><span class="tag" data-tag="${escapeHtml(row.tag)}">${escapeHtml(row.tag)}</span></button>`
  );
}

function urlRowHtml(row: UrlRow): string {
  return (
    `<div class="row url" data-query="${escapeHtml(row.query)}" title="${escapeHtml(row.tip)}">` +
    `<span class="label">${escapeHtml(row.label)}</span>` +
    `<span class="link"></span>` +
    `<span class="tags"><button class="tag open" data-tag="open">open</button><button class="tag copy" data-tag="copy">copy</button></span></div>`
  );
}

function sectionHtml(section: SidebarSection, index: number): string {
  const rows = section.rows.map(commandRowHtml).join('');
  const urls =
    section.urlRows && section.urlRows.length > 0
      ? `<h3 class="sub">${escapeHtml(section.urlHeading ?? '')}</h3>` + section.urlRows.map(urlRowHtml).join('')
      : '';
  return (
    `<section class="section${index === 0 ? ' open' : ''}">` +
    `<button class="section-header" aria-expanded="${index === 0}"><span class="chevron"></span>${escapeHtml(section.title)}</button>` +
    `<div class="section-body"><p class="intro">${escapeHtml(section.intro)}</p>${rows}${urls}</div></section>`
  );
}

const STYLE = `
:root { --accent: #00b8b0; }
body { font-family: var(--vscode-font-family); font-size: var(--vscode-font-size); color: var(--vscode-foreground); background: var(--vscode-sideBar-background); padding: 0 8px 12px; }
header { display: flex; align-items: center; gap: 8px; padding: 10px 0 4px; }
.logo { width: 28px; height: 28px; display: inline-flex; }
.logo svg { width: 100%; height: 100%; }
.title { font-size: 1.3em; font-weight: 600; }
.version { color: var(--vscode-descriptionForeground); }
.port { color: var(--vscode-descriptionForeground); margin: 0 0 8px; }
.port b { color: var(--accent); }
.section { border-top: 1px solid var(--vscode-sideBarSectionHeader-border, var(--vscode-panel-border)); }
.section-header { all: unset; box-sizing: border-box; width: 100%; cursor: pointer; padding: 6px 2px; font-weight: 600; display: flex; align-items: center; gap: 6px; }
.section-header:focus-visible, .row:focus-visible, .tag:focus-visible { outline: 1px solid var(--vscode-focusBorder); }
.chevron::before { content: '▸'; display: inline-block; width: 1em; color: var(--accent); }
.section.open .chevron::before { content: '▾'; }
.section-body { display: none; padding: 0 0 8px; }
.section.open .section-body { display: block; }
.intro { color: var(--vscode-descriptionForeground); margin: 2px 0 6px; line-height: 1.4; }
h3.sub { font-size: 0.95em; margin: 10px 0 4px; color: var(--accent); }
.row { all: unset; box-sizing: border-box; width: 100%; display: flex; align-items: center; justify-content: space-between; gap: 6px; padding: 3px 6px; border-radius: 3px; cursor: pointer; font-family: var(--vscode-editor-font-family); font-size: 0.95em; }
.row:hover { background: var(--vscode-list-hoverBackground); }
.row.copied { background: color-mix(in srgb, var(--accent) 25%, transparent); }
.row.url { flex-wrap: wrap; }
.row .link { flex-basis: 100%; order: 3; color: var(--vscode-descriptionForeground); font-size: 0.85em; word-break: break-all; }
.tag { all: unset; cursor: pointer; font-family: var(--vscode-font-family); font-size: 0.8em; padding: 0 6px; border-radius: 8px; color: var(--vscode-badge-foreground); background: var(--vscode-badge-background); white-space: nowrap; }
.tags { display: inline-flex; gap: 4px; }
.tag.open { background: var(--accent); color: #fff; }
`;

/** The page script; it only ever posts the messages of protocol.ts. */
function pageScript(copiedMs: number): string {
  return `
(function () {
  const vscode = acquireVsCodeApi();
  const COPIED_MS = ${scriptJson(copiedMs)};
  function post(message) { vscode.postMessage(message); }

  // The workbench's origin: the outermost frame of this webview.
  const ancestors = location.ancestorOrigins;
  const origin = ancestors && ancestors.length > 0 ? ancestors[ancestors.length - 1] : location.origin;

  function flashCopied(row) {
    const tag = row.querySelector('.tag.copy') || row.querySelector('.tag');
    row.classList.add('copied');
    if (tag) tag.textContent = 'copied!';
    clearTimeout(row._copiedTimer);
    row._copiedTimer = setTimeout(function () {
      row.classList.remove('copied');
      if (tag) tag.textContent = tag.dataset.tag;
    }, COPIED_MS);
  }

  document.querySelectorAll('.section-header').forEach(function (header) {
    header.addEventListener('click', function () {
      const open = header.parentElement.classList.toggle('open');
      header.setAttribute('aria-expanded', String(open));
    });
  });

  document.querySelectorAll('.row[data-action]').forEach(function (row) {
    row.addEventListener('click', function () {
      const text = row.dataset.text;
      if (row.dataset.action === 'run') {
        post({ type: 'run', text: text });
      } else {
        post({ type: 'copy', text: text });
        flashCopied(row);
      }
    });
  });

  document.querySelectorAll('.row.url').forEach(function (row) {
    const url = origin + row.dataset.query;
    row.querySelector('.link').textContent = url;
    row.addEventListener('click', function (event) {
      if (event.target.closest('.tag.open')) {
        post({ type: 'openUrl', url: url });
      } else {
        post({ type: 'copy', text: url });
        flashCopied(row);
      }
    });
  });

  const familyRenders = ${familyRenders.toString()};
  const SAMPLE = 'mmmmmmmmmmlli WMW 0O1Il @#%&';
  const measure = document.createElement('canvas').getContext('2d');
  function textWidth(font) {
    measure.font = font;
    return measure.measureText(SAMPLE).width;
  }
  function available(family) {
    try {
      return familyRenders(family, textWidth);
    } catch (e) {
      return false;
    }
  }

  window.addEventListener('message', function (event) {
    const message = event.data;
    if (!message || message.type !== 'checkFonts' || !Array.isArray(message.families)) return;
    const results = message.families
      .filter(function (f) { return typeof f === 'string'; })
      .map(function (f) { return { family: f, available: available(f) }; });
    post({ type: 'fontsResult', id: message.id, results: results });
  });
})();
`;
}

export const COPIED_TAG_MS = 1500;

export function sidebarHtml(p: PageBasics, ctx: SidebarContext = {}): string {
  const nonce = escapeHtml(p.nonce);
  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta http-equiv="Content-Security-Policy" content="${escapeHtml(contentSecurityPolicy(p.cspSource, p.nonce))}">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Tovi</title>
<style>${STYLE}</style>
</head>
<body>
<header><span class="logo">${p.logoSvg}</span><span class="title">Tovi</span><span class="version">v${escapeHtml(p.version)}</span></header>
<p class="port">Port <b>${escapeHtml(String(p.port))}</b>${p.windowId === undefined ? '' : ` · window <b>${escapeHtml(p.windowId)}</b>`}</p>
${sidebarSections(ctx).map(sectionHtml).join('\n')}
<script nonce="${nonce}">${pageScript(COPIED_TAG_MS)}</script>
</body>
</html>`;
}
