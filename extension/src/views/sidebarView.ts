// The sidebar webview view, and the info panel.
import * as vscode from 'vscode';
import { makeNonce, readLogoSvg, type PageBasics } from './html';
import { infoPanelHtml } from './infoPanelPage';
import { handlePageMessage, type FontResultSink, type PageActionDeps } from './pageActions';
import { sidebarHtml, type SidebarContext } from './sidebarPage';

export const SIDEBAR_VIEW_ID = 'tovi-vscode.sidebar';
export const INFO_PANEL_VIEW_TYPE = 'toviVscodeInfo';

/** Where the sidebar's font checks come from and go to (the fonts operation's probe). */
export interface FontCheckHost extends FontResultSink {
  attach(webview: { postMessage(message: unknown): PromiseLike<boolean> | boolean | void }): { dispose(): void };
}

export interface PageContext {
  home: string;
  version: string;
  port(): number;
  windowId?: string;
  actions: PageActionDeps;
  /** The window's folder and an installed theme, read each time the sidebar page is built. */
  sidebar?(): SidebarContext;
}

function basics(ctx: PageContext, webview: vscode.Webview): PageBasics {
  return {
    cspSource: webview.cspSource,
    nonce: makeNonce(),
    version: ctx.version,
    port: ctx.port(),
    windowId: ctx.windowId,
    logoSvg: readLogoSvg(ctx.home),
  };
}

export class SidebarViewProvider implements vscode.WebviewViewProvider {
  /** The view resolved last, until it is disposed. */
  private view: vscode.WebviewView | undefined;

  constructor(
    private readonly ctx: PageContext,
    private readonly fonts: FontCheckHost,
  ) {}

  get currentView(): vscode.WebviewView | undefined {
    return this.view;
  }

  getHtml(webview: vscode.Webview): string {
    return sidebarHtml(basics(this.ctx, webview), this.ctx.sidebar?.());
  }

  /** A page built before the server listened may show the wrong port: build it again. */
  portKnown(port: number): void {
    const view = this.view;
    if (view !== undefined && !view.webview.html.includes(`Port <b>${port}</b>`)) view.webview.html = this.getHtml(view.webview);
  }

  resolveWebviewView(view: vscode.WebviewView): void {
    view.webview.options = { enableScripts: true, localResourceRoots: [] };
    view.webview.html = this.getHtml(view.webview);
    this.view = view;
    const attached = this.fonts.attach(view.webview);
    const messages = view.webview.onDidReceiveMessage((m: unknown) => {
      void handlePageMessage(m, this.ctx.actions, this.fonts);
    });
    view.onDidDispose(() => {
      if (this.view === view) this.view = undefined;
      attached.dispose();
      messages.dispose();
    });
  }
}

/** The info panel's page only opens a terminal or a new chat. */
function isPanelMessage(m: unknown): boolean {
  const type = (m as { type?: unknown } | null)?.type;
  return type === 'openTerminal' || type === 'newChat';
}

export class InfoPanel {
  private panel: vscode.WebviewPanel | undefined;

  constructor(private readonly ctx: PageContext) {}

  show(): void {
    if (this.panel !== undefined) {
      this.panel.webview.html = infoPanelHtml(basics(this.ctx, this.panel.webview));
      this.panel.reveal(vscode.ViewColumn.One);
      return;
    }
    const panel = vscode.window.createWebviewPanel(INFO_PANEL_VIEW_TYPE, 'Tovi VS Code', vscode.ViewColumn.One, {
      enableScripts: true,
      localResourceRoots: [],
    });
    this.panel = panel;
    panel.webview.html = infoPanelHtml(basics(this.ctx, panel.webview));
    const messages = panel.webview.onDidReceiveMessage((m: unknown) => {
      if (isPanelMessage(m)) void handlePageMessage(m, this.ctx.actions);
    });
    panel.onDidDispose(() => {
      messages.dispose();
      if (this.panel === panel) this.panel = undefined;
    });
  }

  dispose(): void {
    this.panel?.dispose();
  }
}
