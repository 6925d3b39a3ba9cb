// The messages between the extension's webview pages and the extension.
// Both sides use these shapes; the page script is built from the same names.

export interface FontCheckResult {
  family: string;
  available: boolean;
}

/** Page → extension. */
export type PageMessage =
  | { type: 'fontsResult'; id: number; results: FontCheckResult[] }
  | { type: 'openTerminal' }
  | { type: 'newChat' }
  | { type: 'copy'; text: string }
  | { type: 'run'; text: string }
  | { type: 'openUrl'; url: string };

function isObj(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Checks a message from a page; anything malformed is undefined and ignored. */
export function parsePageMessage(raw: unknown): PageMessage | undefined {
  if (!isObj(raw)) return undefined;
  switch (raw.type) {
    case 'fontsResult': {
      if (typeof raw.id !== 'number') return undefined;
      const results: FontCheckResult[] = [];
      if (Array.isArray(raw.results)) {
        for (const r of raw.results) {
          if (isObj(r) && typeof r.family === 'string') results.push({ family: r.family, available: Boolean(r.available) });
        }
      }
      return { type: 'fontsResult', id: raw.id, results };
    }
    case 'openTerminal':
    case 'newChat':
      return { type: raw.type };
    case 'copy':
    case 'run':
      return typeof raw.text === 'string' && raw.text !== '' ? { type: raw.type, text: raw.text } : undefined;
    case 'openUrl':
      return typeof raw.url === 'string' && raw.url !== '' ? { type: 'openUrl', url: raw.url } : undefined;
    default:
      return undefined;
  }
}
