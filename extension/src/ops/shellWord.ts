// A word typed into a terminal whose shell is the person's choice: sh, bash,
// zsh or fish. Single quotes mean the same in all of them but for a
// backslash, which fish reads as an escape inside them, so quotes and
// backslashes go outside the quotes, escaped.

/** `text` as one word of sh, bash, zsh and fish. */
export function shellWord(text: string): string {
  // Left bare only what no shell expands: no "=" (zsh's =cmd), "~" or "%".
  if (/^[A-Za-z0-9_./,:@+-]+$/.test(text)) return text;
  return `'${text.replace(/['\\]/g, (c) => `'\\${c}'`)}'`;
}
