// Shared pieces of the webview pages: escaping, the content policy, the logo.
import { randomBytes } from 'node:crypto';
import * as fs from 'node:fs';
import * as path from 'node:path';

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Text for HTML content and attribute values. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** A JSON value that is safe inside an inline script (no "</script>", no line separators). */
export function scriptJson(value: unknown): string {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

export function makeNonce(): string {
  return randomBytes(18).toString('base64url');
}

/**
 * Nothing loads unless allowed; scripts run only with the page's nonce, so a
 * script inside the inlined logo (or any inserted text) cannot run.
 */
export function contentSecurityPolicy(cspSource: string, nonce: string): string {
  return [
    "default-src 'none'",
    `img-src ${cspSource} data:`,
    `style-src ${cspSource} 'unsafe-inline'`,
    `font-src ${cspSource}`,
    `script-src 'nonce-${nonce}'`,
  ].join('; ');
}

export function logoPath(home: string): string {
  return path.join(home, 'morvane', 'brand', 'logos', 'favicon-color.svg');
}

/**
 * The extension's own mark (the ">_" prompt of its icon), shown when the
 * home folder has no brand logo: the header keeps a picture, not a gap.
 */
export const BUILTIN_LOGO_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128" role="img" aria-label="Tovi">' +
  '<defs><linearGradient id="tovi-logo-fill" x1="0" y1="0" x2="1" y2="1">' +
  '<stop offset="0" stop-color="#2563eb"/><stop offset="1" stop-color="#7c3aed"/></linearGradient></defs>' +
  '<rect x="4" y="4" width="120" height="120" rx="26" fill="url(#tovi-logo-fill)"/>' +
  '<path d="M34 38 62 64 34 90M72 90h24" fill="none" stroke="#fff" stroke-width="14" stroke-linecap="round" stroke-linejoin="round"/>' +
  '</svg>';

/** The brand logo's <svg> element, read afresh for each page; the built-in mark when missing or not an SVG. */
export function readLogoSvg(home: string): string {
  let text: string;
  try {
    text = fs.readFileSync(logoPath(home), 'utf8');
  } catch {
    return BUILTIN_LOGO_SVG;
  }
  // Only the element itself: an XML prolog or doctype has no place in an HTML page.
  const start = text.search(/<svg[\s>]/i);
  const end = text.toLowerCase().lastIndexOf('</svg>');
  return start >= 0 && end > start ? text.slice(start, end + '</svg>'.length) : BUILTIN_LOGO_SVG;
}

export interface PageBasics {
  cspSource: string;
  nonce: string;
  version: string;
  port: number;
  /** The window id that `tovi-vscode windows` and --window use. */
  windowId?: string;
  logoSvg: string;
}
