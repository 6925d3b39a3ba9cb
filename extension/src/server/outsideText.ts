// Text from outside (a terminal's, a debug session's or a launch
// configuration's name, a language server's reason) inside an error of ours.
// The program prints an error line by line and takes a line that starts with
// "Hint:" as a hint of ours, so the outside text must not break the line.

/** `text` with its line breaks (CR, LF, NEL, LS, PS) as single spaces. */
export function inLine(text: string): string {
  return text.replace(/\r\n|[\r\n\u0085\u2028\u2029]/g, ' ');
}
