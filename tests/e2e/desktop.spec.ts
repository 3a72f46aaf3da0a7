// The real program in its window under Xvfb, driven by WebKitWebDriver through
// the program's --automation switch, against the demo service.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { bin, credentials, customerName, expect, test } from './stack';

function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const port = (server.address() as { port: number }).port;
      server.close(() => resolve(port));
    });
  });
}

async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, ms = 30_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch {
      // not up yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

class WebDriver {
  constructor(private base: string, private session = '') {}
  async send(method: string, route: string, body?: unknown): Promise<any> {
    const r = await fetch(`${this.base}${this.session ? `/session/${this.session}` : ''}${route}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (json.value?.error) throw new Error(`${route}: ${json.value.error} ${json.value.message}`);
    return json.value;
  }
  static async open(base: string, args: string[]) {
    const value = await new WebDriver(base).send('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: path.join(bin, 'lumora-music'), args } } },
    });
    return new WebDriver(base, value.sessionId);
  }
  run(script: string) {
    return this.send('POST', '/execute/sync', { script, args: [] });
  }
  async element(css: string) {
    const found = await this.send('POST', '/element', { using: 'css selector', value: css });
    return Object.values(found)[0] as string;
  }
}

let xvfb: ChildProcess | undefined;
let driver: ChildProcess | undefined;
let work = '';

test.beforeAll(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'lumora-desktop-'));
  const display = `:${100 + Math.floor(Math.random() * 400)}`;
  xvfb = spawn('Xvfb', [display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  process.env.DISPLAY = display;
  process.env.LUMORA_DATA_DIR = path.join(work, 'data');
});

test.afterAll(() => {
  driver?.kill('SIGTERM');
  xvfb?.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

test('the window opens at its size, draws the login form and logs in', async ({ stack }) => {
  const port = await freePort();
  driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore', env: process.env });
  const base = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver', async () => ((await fetch(`${base}/status`)).ok ? true : undefined));

  const wd = await WebDriver.open(base, ['--automation', '--api-url', stack.apiUrl]);
  try {
    expect(await wd.send('GET', '/title')).toBe('lumora-music');
    const rect = await wd.send('GET', '/window/rect');
    // 1300 wide as made; the height is the minimum of 760, which the toolkit
    // applies at once to a window made 700 high.
    expect([rect.width, rect.height]).toEqual([1300, 760]);
    expect(rect.x).toBe((1920 - 1300) / 2);

    await waitFor('the login form', async () => ((await wd.run("return !!document.getElementById('email') && !document.getElementById('email').disabled")) ? true : undefined));
    await wd.send('POST', `/element/${await wd.element('#email')}/value`, { text: credentials.email });
    await wd.send('POST', `/element/${await wd.element('#password')}/value`, { text: credentials.password });
    await wd.send('POST', `/element/${await wd.element('button[type=submit]')}/click`, {});

    const url = await waitFor('the player', async () => {
      const text: string = await wd.run('return document.body.innerText');
      return text.includes(customerName) ? ((await wd.send('GET', '/url')) as string) : undefined;
    });
    expect(url).toMatch(/\/player$/);

    // The window calls the compact layout makes: all succeed and the window takes that shape.
    const answers = await wd.send('POST', '/execute/async', {
      script: `const done = arguments[0];
        const call = (id, name, args) => window.webkit.messageHandlers.lumora.postMessage({ id, call: name, args });
        (async () => [
          await call(1, 'window.setMinSize', { width: 400, height: 760 }),
          await call(2, 'window.setResizable', { resizable: true }),
          await call(3, 'window.setSize', { width: 400, height: 760 }),
          await call(4, 'window.setResizable', { resizable: false }),
          await call(5, 'window.center', {}),
          await call(6, 'window.setSize', { width: '400' }),
        ])().then(done, (e) => done(String(e)));`,
      args: [],
    });
    const parsed = (answers as unknown[]).map((a) => (typeof a === 'string' ? JSON.parse(a) : a));
    expect(parsed.slice(0, 5).map((a) => a.ok)).toEqual([null, null, null, null, null]);
    expect(parsed[5].error).toBe('argument width must be a number');
    const compact = await waitFor('the compact shape', async () => {
      const r = await wd.send('GET', '/window/rect');
      return r.width === 400 && r.height === 760 ? r : undefined;
    });
    expect(compact.x).toBe((1920 - 400) / 2);
  } finally {
    await wd.send('DELETE', '').catch(() => undefined);
  }
});
