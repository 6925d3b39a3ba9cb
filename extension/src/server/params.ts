// Reading parameters the way every operation does.
import type { Params } from './routeTypes';

/** Required text: absent, null or "" is missing (returns undefined). */
export function requiredText(p: Params, key: string): string | undefined {
  const v = p[key];
  if (v === undefined || v === null || v === '') return undefined;
  return typeof v === 'string' ? v : String(v);
}

/** Optional text: only a non-empty string counts. */
export function optionalText(p: Params, key: string): string | undefined {
  const v = p[key];
  return typeof v === 'string' && v !== '' ? v : undefined;
}

/** Number: a JSON number or numeric string; missing, non-numeric or 0 gives the default; then clamped. */
export function numberParam(p: Params, key: string, dflt: number, min: number, max: number): number {
  const v = p[key];
  let n: number = NaN;
  if (typeof v === 'number') n = v;
  else if (typeof v === 'string' && v.trim() !== '') n = Number(v);
  if (!Number.isFinite(n) || n === 0) n = dflt;
  return Math.min(max, Math.max(min, n));
}

/** Flag: JSON true, "true" or "1". */
export function flagParam(p: Params, key: string): boolean {
  const v = p[key];
  return v === true || v === 'true' || v === '1';
}

export function missing(field: string): { error: string } {
  return { error: `missing "${field}" field` };
}
