// The page side of the font check. Asking the browser whether a font "loads"
// says yes for any local name, installed or not; what tells them apart is
// rendering: a family that is not installed falls back, so text set in it
// measures exactly like text set in the fallback alone.

/**
 * True when text in `family` measures differently from its fallback for at
 * least one fallback. `textWidth` measures a fixed sample in a CSS font
 * (e.g. `72px "Fira Code", monospace`).
 *
 * The sidebar page runs this function from its source text, so it must use
 * nothing outside its own body.
 */
export function familyRenders(family: string, textWidth: (font: string) => number): boolean {
  const quoted = '"' + family.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';
  // Several fallbacks, because the family may be what one of them renders with.
  for (const fallback of ['monospace', 'sans-serif', 'serif']) {
    // The fallback first: a font text the browser refuses leaves the previous
    // font in place, which then measures as "not rendered".
    const alone = textWidth('72px ' + fallback);
    if (textWidth('72px ' + quoted + ', ' + fallback) !== alone) return true;
  }
  return false;
}
