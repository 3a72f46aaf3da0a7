// The programs under test, started once per test file: the demo service with
// its built-in catalogue (one name made long), and lumora-music in serve mode
// pointed at it.
import { test as base } from '@playwright/test';
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const bin = path.resolve(process.env.LUMORA_BIN ?? '../../build/dev/bin');
export const credentials = { email: 'demo@lumora.example', password: 'demo-pass-e2e' };
// The demo customer's logo, which the player shows as its artwork.
export const customerLogo = (apiUrl: string) => `${apiUrl}/files/logo.svg`;
// The first playlist's name, as long as shops make them: it must be cut to one
// line in the narrow places that show it.
export const longPlaylistName = 'Manhã Tranquila: Clássicos da MPB 24 h';

// The demo's built-in catalogue with the first playlist renamed, as a file for --catalogue.
function catalogueFile(work: string): string {
  const catalogue = JSON.parse(
    execFileSync(path.join(bin, 'lumora-demo-service'),
      ['--dump-catalogue', '--email', credentials.email, '--password', credentials.password], { encoding: 'utf8' }),
  );
  catalogue.playlists[0].name = longPlaylistName;
  const file = path.join(work, 'catalogue.json');
  writeFileSync(file, JSON.stringify(catalogue));
  return file;
}

export interface Started {
  process: ChildProcess;
  value: string;
}

// Starts a program and waits for the line "<key>=<value>" on its output.
export function start(program: string, args: string[], key: string, env: Record<string, string> = {}): Promise<Started> {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(bin, program), args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const timer = setTimeout(() => reject(new Error(`${program} did not print ${key}= in time:\n${output}`)), 60_000);
    const onData = (chunk: Buffer) => {
      output += chunk.toString();
      const match = output.match(new RegExp(`^${key}=(\\S+)`, 'm'));
      if (match) {
        clearTimeout(timer);
        resolve({ process: child, value: match[1] });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk: Buffer) => { output += chunk.toString(); });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${program} ended (${code}):\n${output}`));
    });
  });
}

// Ends a program and waits until it has gone, so that nothing writes into a
// folder that is being removed.
export function stop(started: Started | undefined): Promise<void> {
  if (!started) return Promise.resolve();
  const child = started.process;
  child.removeAllListeners('exit');
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

export interface Stack {
  apiUrl: string;
  appUrl: string; // with the serve-mode key
  dataDir: string;
  faults(rules: unknown): Promise<void>;
}

export const test = base.extend<object, { stack: Stack }>({
  stack: [
    async ({}, use) => {
      const work = mkdtempSync(path.join(tmpdir(), 'lumora-e2e-'));
      const demo = await start('lumora-demo-service',
        ['--port', '0', '--catalogue', catalogueFile(work), '--data', path.join(work, 'demo')],
        'api_url');
      const dataDir = path.join(work, 'data');
      // The music plays after a login; the dummy driver keeps time without a sound card.
      const app = await start('lumora-music', ['--serve', '0', '--api-url', demo.value], 'url', {
        LUMORA_DATA_DIR: dataDir,
        SDL_AUDIODRIVER: process.env.SDL_AUDIODRIVER ?? 'dummy',
      });
      const faults = async (rules: unknown) => {
        await fetch(`${demo.value}/_control/faults`, { method: 'DELETE' });
        if (rules) await fetch(`${demo.value}/_control/faults`, { method: 'POST', body: JSON.stringify(rules) });
      };
      await use({ apiUrl: demo.value, appUrl: app.value, dataDir, faults });
      await Promise.all([stop(app), stop(demo)]);
      rmSync(work, { recursive: true, force: true });
    },
    { scope: 'worker' },
  ],
});

export { expect } from '@playwright/test';
