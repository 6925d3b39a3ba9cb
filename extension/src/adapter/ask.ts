// The editor side of questions and reviews: quick picks and input boxes
// (withdrawn through their own hide), the modal dialog, and the reviewed diff
// with Accept and Reject buttons in its title bar.
import * as fs from 'node:fs';
import * as vscode from 'vscode';
import { PROPOSAL_SCHEME, REVIEW_ACCEPT_COMMAND, REVIEW_REJECT_COMMAND, type AskDeps, type ReviewAnswer, type Slot } from '../ops/ask';

function waitingNote(count: number): string {
  return count === 0 ? '' : ` (${count} more question${count === 1 ? '' : 's'} waiting)`;
}

/** Shows a quick input until it is accepted, hidden, or the slot is withdrawn. */
function runInput<T>(
  widget: vscode.QuickPick<vscode.QuickPickItem> | vscode.InputBox,
  slot: Slot,
  title: string | undefined,
  onAccept: () => T | undefined,
): Promise<T | undefined> {
  return new Promise((resolve) => {
    let settled = false;
    const finish = (value: T | undefined): void => {
      if (settled) return;
      settled = true;
      slot.signal.removeEventListener('abort', withdraw);
      widget.dispose();
      resolve(value);
    };
    const withdraw = (): void => finish(undefined);
    widget.onDidAccept(() => {
      const value = onAccept();
      if (value !== undefined) finish(value);
    });
    widget.onDidHide(() => finish(undefined));
    slot.onWaiting((n) => {
      widget.title = title === undefined && n === 0 ? undefined : `${title ?? 'Question'}${waitingNote(n)}`;
    });
    widget.ignoreFocusOut = true;
    if (slot.signal.aborted) return finish(undefined);
    slot.signal.addEventListener('abort', withdraw, { once: true });
    widget.show();
  });
}

interface PendingReview {
  resolve(answer: ReviewAnswer | undefined): void;
}

export class ReviewBoard implements vscode.TextDocumentContentProvider {
  private readonly proposals = new Map<string, string>();
  private readonly pending = new Map<string, PendingReview>();
  private counter = 0;

  provideTextDocumentContent(uri: vscode.Uri): string {
    return this.proposals.get(uri.toString()) ?? '';
  }

  /** The review whose diff is active, answered by the title-bar buttons. */
  answerActive(answer: ReviewAnswer, arg?: unknown): void {
    const fromArg = arg instanceof vscode.Uri ? arg.toString() : undefined;
    const tab = vscode.window.tabGroups.activeTabGroup.activeTab;
    const fromTab = tab?.input instanceof vscode.TabInputTextDiff ? tab.input.modified.toString() : undefined;
    const key = [fromArg, fromTab].find((k) => k !== undefined && this.pending.has(k));
    if (key !== undefined) this.pending.get(key)?.resolve(answer);
  }

  async review(path: string, proposed: string, signal: AbortSignal): Promise<ReviewAnswer | undefined> {
    this.counter += 1;
    const right = vscode.Uri.from({ scheme: PROPOSAL_SCHEME, path, query: `r${this.counter}` });
    const key = right.toString();
    this.proposals.set(key, proposed);
    try {
      return await new Promise<ReviewAnswer | undefined>((resolve) => {
        const closed = vscode.window.tabGroups.onDidChangeTabs((e) => {
          if (e.closed.some((t) => t.input instanceof vscode.TabInputTextDiff && t.input.modified.toString() === key)) done(undefined);
        });
        const done = (a: ReviewAnswer | undefined): void => {
          closed.dispose();
          signal.removeEventListener('abort', withdraw);
          this.pending.delete(key);
          resolve(a);
        };
        const withdraw = (): void => done(undefined);
        // Closing the diff by hand is a rejection: nothing is applied.
        this.pending.set(key, { resolve: done });
        if (signal.aborted) return done(undefined);
        signal.addEventListener('abort', withdraw, { once: true });
        const name = path.split('/').pop() ?? path;
        void vscode.commands
          .executeCommand('vscode.diff', vscode.Uri.file(path), right, `${name} ↔ proposed change (Accept ✓ or Reject ✗)`)
          .then(undefined, () => done(undefined));
      }).then((a) => a ?? (signal.aborted ? undefined : 'reject'));
    } finally {
      this.proposals.delete(key);
      await closeDiffs(key);
    }
  }
}

async function closeDiffs(key: string): Promise<void> {
  const tabs = vscode.window.tabGroups.all.flatMap((g) => g.tabs).filter((t) => t.input instanceof vscode.TabInputTextDiff && t.input.modified.toString() === key);
  if (tabs.length > 0) await vscode.window.tabGroups.close(tabs);
}

function readDisk(path: string): string | null {
  try {
    return fs.readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

export function createAskDeps(board: ReviewBoard): AskDeps {
  return {
    confirm: async (q, slot) => {
      if (q.modal) {
        // A dialog cannot be withdrawn through the API: on withdrawal the
        // desk moves on at once and the dialog's late answer is ignored.
        const withdrawn = new Promise<undefined>((resolve) => {
          if (slot.signal.aborted) resolve(undefined);
          slot.signal.addEventListener('abort', () => resolve(undefined), { once: true });
        });
        return Promise.race([vscode.window.showInformationMessage(q.text, { modal: true }, q.yes, q.no), withdrawn]);
      }
      const pick = vscode.window.createQuickPick();
      pick.items = [{ label: q.yes }, { label: q.no }];
      return runInput(pick, slot, q.text, () => (pick.selectedItems[0] ?? pick.activeItems[0])?.label);
    },
    pick: (q, slot) => {
      const pick = vscode.window.createQuickPick();
      pick.items = q.items.map((label) => ({ label }));
      pick.canSelectMany = q.many;
      return runInput(pick, slot, q.title, () => {
        if (q.many) return pick.selectedItems.map((i) => i.label);
        // Enter on a filter that matches nothing chooses nothing: the pick stays open.
        const label = (pick.selectedItems[0] ?? pick.activeItems[0])?.label;
        return label === undefined ? undefined : [label];
      });
    },
    input: (q, slot) => {
      const box = vscode.window.createInputBox();
      box.prompt = q.prompt;
      box.password = q.password;
      if (q.value !== undefined) box.value = q.value;
      return runInput(box, slot, undefined, () => box.value);
    },
    snapshot: async (path) => {
      const disk = readDisk(path);
      if (disk === null) return undefined;
      const doc = await vscode.workspace.openTextDocument(vscode.Uri.file(path));
      return { document: doc.getText(), disk };
    },
    review: (path, proposed, signal) => board.review(path, proposed, signal),
    apply: async (path, proposed) => {
      const uri = vscode.Uri.file(path);
      const doc = await vscode.workspace.openTextDocument(uri);
      const whole = new vscode.Range(doc.positionAt(0), doc.positionAt(doc.getText().length));
      const edits = [vscode.TextEdit.replace(whole, proposed)];
      // The proposal's line endings win over the document's.
      if (proposed.includes('\r\n')) edits.push(vscode.TextEdit.setEndOfLine(vscode.EndOfLine.CRLF));
      else if (proposed.includes('\n')) edits.push(vscode.TextEdit.setEndOfLine(vscode.EndOfLine.LF));
      const edit = new vscode.WorkspaceEdit();
      edit.set(uri, edits);
      if (!(await vscode.workspace.applyEdit(edit))) throw new Error(`the editor refused the edit to ${path}`);
      if (!(await doc.save())) throw new Error(`the edit was applied but ${path} could not be saved`);
    },
  };
}

export function registerReviewBoard(context: vscode.ExtensionContext): ReviewBoard {
  const board = new ReviewBoard();
  context.subscriptions.push(
    vscode.workspace.registerTextDocumentContentProvider(PROPOSAL_SCHEME, board),
    vscode.commands.registerCommand(REVIEW_ACCEPT_COMMAND, (arg: unknown) => board.answerActive('accept', arg)),
    vscode.commands.registerCommand(REVIEW_REJECT_COMMAND, (arg: unknown) => board.answerActive('reject', arg)),
  );
  return board;
}
