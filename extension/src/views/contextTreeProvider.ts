// The context viewer's tree data provider over the pure tree builder.
import * as vscode from 'vscode';
import type { ContextAnswer, SessionSummary } from '../contextTracker/types';
import { childNodes, rootNodes, type ContextItemKind, type ContextNode } from './contextTree';

export class ContextTreeItem extends vscode.TreeItem {
  readonly kind: ContextItemKind;
  readonly _session: SessionSummary;

  constructor(readonly node: ContextNode) {
    super(
      node.label,
      node.collapsed ? vscode.TreeItemCollapsibleState.Collapsed : vscode.TreeItemCollapsibleState.None,
    );
    this.kind = node.kind;
    this._session = node.session;
    this.description = node.description;
    this.iconPath = new vscode.ThemeIcon(node.icon, node.iconColor ? new vscode.ThemeColor(node.iconColor) : undefined);
    if (node.tooltip !== undefined) this.tooltip = new vscode.MarkdownString(node.tooltip);
  }
}

export class ContextTreeProvider implements vscode.TreeDataProvider<ContextTreeItem>, vscode.Disposable {
  private data: ContextAnswer = { sessions: [] };
  private readonly changed = new vscode.EventEmitter<ContextTreeItem | undefined | void>();
  readonly onDidChangeTreeData = this.changed.event;

  refresh(data: ContextAnswer): void {
    this.data = data;
    this.changed.fire();
  }

  getTreeItem(element: ContextTreeItem): ContextTreeItem {
    return element;
  }

  getChildren(element?: ContextTreeItem): ContextTreeItem[] {
    const nodes = element === undefined ? rootNodes(this.data) : childNodes(element.node);
    return nodes.map((n) => new ContextTreeItem(n));
  }

  dispose(): void {
    this.changed.dispose();
  }
}
