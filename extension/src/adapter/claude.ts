// Editor commands for the claude routes.
import { findOnPath, type ClaudeDeps } from '../ops/claude';
import { executeCommand } from './core';

export function createClaudeDeps(tracker: ClaudeDeps['tracker']): ClaudeDeps {
  return { executeCommand, tracker, findCommand: (name) => findOnPath(name, process.env['PATH'] ?? '') };
}
