// Activation's view steps: the sidebar, the context viewer with its
// transcript watcher, and the info panel behind the contributed commands.
import * as path from 'node:path';
import * as vscode from 'vscode';
import type { ContextAnswer } from '../contextTracker/types';
import { contextMessage } from './contextTree';
import { ContextTreeProvider } from './contextTreeProvider';
import { InfoPanel, SIDEBAR_VIEW_ID, SidebarViewProvider, type FontCheckHost, type PageContext } from './sidebarView';
import { TranscriptWatcher } from './transcriptWatcher';

export const CONTEXT_VIEW_ID = 'tovi-vscode.contextViewer';
/** A view already visible at start-up reports no visibility change. */
const INITIAL_VISIBILITY_CHECK_MS = 500;

export interface ViewsOptions extends PageContext {
  tracker: { context(): ContextAnswer };
  fonts: FontCheckHost;
  /** Settles with the port once the server listens. */
  portReady?: Promise<number>;
  /** The window's first workspace folder, whose transcripts the empty viewer names. */
  folder(): string | undefined;
}

export interface RegisteredViews {
  showInfoPanel(): void;
  refreshContextViewer(): Promise<void>;
}

export function registerViews(context: vscode.ExtensionContext, opts: ViewsOptions): RegisteredViews {
  const sidebar = new SidebarViewProvider(opts, opts.fonts);
  context.subscriptions.push(
    // Kept alive while hidden, so the font check still has a page to ask.
    vscode.window.registerWebviewViewProvider(SIDEBAR_VIEW_ID, sidebar, { webviewOptions: { retainContextWhenHidden: true } }),
  );

  void opts.portReady?.then((port) => sidebar.portKnown(port)).catch(() => undefined);

  const provider = new ContextTreeProvider();
  const treeView = vscode.window.createTreeView(CONTEXT_VIEW_ID, { treeDataProvider: provider, showCollapseAll: true });
  const refreshContextViewer = async (): Promise<void> => {
    const data = opts.tracker.context();
    provider.refresh(data);
    treeView.message = contextMessage(data, opts.home, opts.folder());
  };
  const watcher = new TranscriptWatcher(path.join(opts.home, '.claude'), refreshContextViewer);
  const showing = (): void => {
    watcher.start();
    void refreshContextViewer().catch(() => undefined);
  };
  const startCheck = setTimeout(() => {
    if (treeView.visible) showing();
  }, INITIAL_VISIBILITY_CHECK_MS);
  const infoPanel = new InfoPanel(opts);

  context.subscriptions.push(
    provider,
    treeView,
    treeView.onDidChangeVisibility((e) => (e.visible ? showing() : watcher.stop())),
    { dispose: () => clearTimeout(startCheck) },
    { dispose: () => watcher.stop() },
    infoPanel,
  );

  return { showInfoPanel: () => infoPanel.show(), refreshContextViewer };
}
