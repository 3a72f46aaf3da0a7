// The real program in its window under Xvfb, driven by WebKitWebDriver through
// the program's --automation switch, against the demo service.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { callingField, expectSidebarRowsFit, probeScript, sidebarRows } from './probes';
import { bin, credentials, customerLogo, expect, test, type Stack } from './stack';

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
  async element(css: string, using = 'css selector') {
    const found = await this.send('POST', '/element', { using, value: css });
    return Object.values(found)[0] as string;
  }
  async click(css: string, using = 'css selector') {
    await this.send('POST', `/element/${await this.element(css, using)}/click`, {});
  }
}

let xvfb: ChildProcess | undefined;
let work = '';

test.beforeAll(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'lumora-desktop-'));
  const display = `:${100 + Math.floor(Math.random() * 400)}`;
  xvfb = spawn('Xvfb', [display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  process.env.DISPLAY = display;
  process.env.LUMORA_DATA_DIR = path.join(work, 'data');
});

test.afterAll(() => {
  xvfb?.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

const children = (pid: number) =>
  readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);

// Opens the program's window through a driver of its own, which hands `env` on
// to the program. The program has ended, and its window gone, when this returns.
async function openWindow(stack: Stack, env: Record<string, string>, use: (wd: WebDriver) => Promise<void>) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, ...env } });
  try {
    const base = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', async () => ((await fetch(`${base}/status`)).ok ? true : undefined));
    const wd = await WebDriver.open(base, ['--automation', '--api-url', stack.apiUrl]);
    try {
      await use(wd);
    } finally {
      await wd.send('DELETE', '').catch(() => undefined);
      await waitFor('the program to end', async () => (children(driver.pid!).length === 0 ? true : undefined), 10_000).catch(() =>
        children(driver.pid!).forEach((pid) => process.kill(pid, 'SIGKILL')),
      );
    }
  } finally {
    driver.kill('SIGTERM');
  }
}

async function waitForLoginForm(wd: WebDriver) {
  await waitFor('the login form', async () => ((await wd.run("return !!document.getElementById('email') && !document.getElementById('email').disabled")) ? true : undefined));
}

// Logs in and waits for the player with the customer's artwork; answers its address.
async function logIn(wd: WebDriver, stack: Stack): Promise<string> {
  await wd.send('POST', `/element/${await wd.element('#email')}/value`, { text: credentials.email });
  await wd.send('POST', `/element/${await wd.element('#password')}/value`, { text: credentials.password });
  await wd.click('button[type=submit]');
  const logo = JSON.stringify(customerLogo(stack.apiUrl));
  return waitFor('the player', async () => {
    const shown: boolean = await wd.run(`return document.querySelector('img[alt="Customer Logo"]')?.getAttribute('src') === ${logo}`);
    return shown ? ((await wd.send('GET', '/url')) as string) : undefined;
  });
}

test('the window opens at its size, draws the login form, logs in, and fits long names and long callings', async ({ stack }) => {
  await openWindow(stack, {}, async (wd) => {
    expect(await wd.send('GET', '/title')).toBe('lumora-music');
    // A dock finds the window's menu entry by the window's class, or on
    // Wayland by the app id, which is the entry's file name without ".desktop".
    const packaging = path.resolve('../../packaging');
    const [entry] = readdirSync(packaging).filter((name) => name.endsWith('.desktop'));
    const wmClass = /^StartupWMClass=(.*)$/m.exec(readFileSync(path.join(packaging, entry), 'utf8'))?.[1];
    const names = execFileSync('xprop', ['-id', shownWindow(), 'WM_CLASS'], { encoding: 'utf8' });
    const id = entry.replace(/\.desktop$/, '');
    expect(names.trim()).toBe(`WM_CLASS(STRING) = "${id}", "${wmClass}"`);
    const rect = await wd.send('GET', '/window/rect');
    // 1300 wide as made; the height is the minimum of 760, which the toolkit
    // applies at once to a window made 700 high.
    expect([rect.width, rect.height]).toEqual([1300, 760]);
    expect(rect.x).toBe((1920 - 1300) / 2);

    await waitForLoginForm(wd);
    expect(await logIn(wd, stack)).toMatch(/\/player$/);

    // This web view lays out the long playlist name and the calling field as Chromium does.
    const rows = await waitFor('the playlists', async () => {
      const drawn: ReturnType<typeof sidebarRows> = await wd.run(probeScript(sidebarRows));
      return drawn.length === 3 ? drawn : undefined;
    });
    expectSidebarRowsFit(rows);
    await wd.click("//aside//button[normalize-space()='Chamada']", 'xpath');
    const field = await waitFor('the calling dialog', async () => wd.element('textarea'));
    const empty = await wd.run(probeScript(callingField));
    await wd.send('POST', `/element/${field}/value`, { text: 'Atencao, clientes: '.repeat(22) });
    const full = await wd.run(probeScript(callingField));
    expect(full.overflows).toBe(false);
    expect(full.height).toBeGreaterThan(empty.height * 1.5);
    await wd.click('[role=dialog] button[aria-label="Close"]');
    await waitFor('the dialog to close', async () => ((await wd.run("return !document.querySelector('[role=dialog]')")) ? true : undefined));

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
  });
});

// The program's window on screen, by its title (the toolkit also makes a
// hidden leader window).
function shownWindow(): string {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const ids = [...tree.matchAll(/^\s*(0x[0-9a-f]+) "lumora-music"/gm)].map((m) => m[1]);
  const shown = ids.filter((id) => execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }).includes('IsViewable'));
  expect(shown).toHaveLength(1);
  return shown[0];
}

// The size limits the window gives the window manager, which is what stops
// the user from resizing it: [min, max], max null when there is none.
function sizeHints(): [number[], number[] | null] {
  const hints = execFileSync('xprop', ['-id', shownWindow(), 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
  const size = (kind: string) => {
    const m = new RegExp(`program specified ${kind} size: (\\d+) by (\\d+)`).exec(hints);
    return m ? [Number(m[1]), Number(m[2])] : null;
  };
  return [size('minimum')!, size('maximum')];
}

// Root mean square of interleaved float samples.
function rms(samples: Float32Array): number {
  let sum = 0;
  for (const v of samples) sum += v * v;
  return Math.sqrt(sum / Math.max(1, samples.length));
}

test('after a login the music sounds by itself; compact gives a fixed 400 × 760 window, desktop a resizable one', async ({ stack }) => {
  // The sound device writes what it plays into a file: stereo 32-bit floats.
  const sound = path.join(work, 'sound.raw');
  const frameBytes = 8;
  await openWindow(stack, { SDL_AUDIODRIVER: 'disk', SDL_DISKAUDIOFILE: sound }, async (wd) => {
    await waitForLoginForm(wd);
    // Nothing is meant to sound before the login: the device is not even open.
    expect(existsSync(sound)).toBe(false);
    const atLogin = 0;
    const loginAt = Date.now();
    await logIn(wd, stack);
    await waitFor('the music', async () => ((await wd.run("return !!document.querySelector('button[aria-label=Pause]:enabled')")) ? true : undefined));
    await new Promise((r) => setTimeout(r, 3000));

    const bytes = readFileSync(sound);
    const seconds = (Date.now() - loginAt) / 1000;
    const floats = (from: number, to: number) => new Float32Array(bytes.buffer.slice(bytes.byteOffset + from, bytes.byteOffset + to));
    const after = bytes.length - ((bytes.length - atLogin) % frameBytes);
    const bytesPerSecond = (after - atLogin) / seconds;
    // Tenths of a second after the login until the first that is not silent.
    const tenth = Math.floor(bytesPerSecond / 10 / frameBytes) * frameBytes;
    let first = -1;
    for (let at = atLogin, n = 0; at + tenth <= after; at += tenth, n++) {
      if (rms(floats(at, at + tenth)) > 0.01) {
        first = n / 10;
        break;
      }
    }
    expect(first).toBeGreaterThanOrEqual(0);
    expect(first).toBeLessThan(5);
    // And it goes on: the last second is music too.
    expect(rms(floats(after - 10 * tenth, after))).toBeGreaterThan(0.01);

    await wd.click("//button[normalize-space()='Modo compacto']", 'xpath');
    await waitFor('the compact window', async () => {
      const r = await wd.send('GET', '/window/rect');
      return r.width === 400 && r.height === 760 ? true : undefined;
    });
    expect(await wd.run("return !!document.querySelector('button[aria-label=\"Toggle view mode\"]')")).toBe(true);
    expect(sizeHints()).toEqual([[400, 760], [400, 760]]);

    await wd.click('button[aria-label="Toggle view mode"]');
    const desktop = await waitFor('the desktop window', async () => {
      const r = await wd.send('GET', '/window/rect');
      return r.width >= 1300 && r.height >= 760 ? r : undefined;
    });
    expect(desktop.x).toBe((1920 - desktop.width) / 2);
    const [min, max] = sizeHints();
    expect(min).toEqual([400, 760]);
    expect(max === null || (max[0] > 1300 && max[1] > 760)).toBe(true);
  });
});

// A screen of its own with a window manager, so that the window can be
// minimised and restored as a user would; ends both when `use` is done.
async function managedScreen(use: (display: string) => Promise<void>) {
  const screen = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let wm: ChildProcess | undefined;
  try {
    const number = await new Promise<string>((resolve, reject) => {
      let text = '';
      screen.stdio[3]!.on('data', (chunk: Buffer) => {
        text += chunk.toString();
        if (text.includes('\n')) resolve(text.trim());
      });
      screen.once('exit', () => reject(new Error('Xvfb ended')));
    });
    const display = `:${number}`;
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } });
    // The manager has taken the screen once it names itself on the root window.
    await waitFor('the window manager', async () =>
      /window id # 0x/.test(execFileSync('xprop', ['-root', '-display', display, '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }))
        ? true
        : undefined,
    );
    await use(display);
  } finally {
    wm?.kill('SIGTERM');
    screen.kill('SIGTERM');
  }
}

test('minimised, the window draws nothing while the music goes on; restored, it draws the current position at once', async ({ stack }) => {
  await managedScreen(async (display) => {
    const env = { DISPLAY: display, SDL_AUDIODRIVER: 'dummy', LUMORA_DATA_DIR: path.join(work, 'minimised') };
    await openWindow(stack, env, async (wd) => {
      await waitForLoginForm(wd);
      await logIn(wd, stack);
      await waitFor('the music', async () => ((await wd.run("return !!document.querySelector('button[aria-label=Pause]:enabled')")) ? true : undefined));
      const xdotool = (...args: string[]) => execFileSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } }).trim();
      const id = xdotool('search', '--onlyvisible', '--name', '^lumora-music$').split('\n')[0];

      // Every topic's state as the core holds it.
      const snapshot = async (): Promise<any> => {
        const answer = await wd.send('POST', '/execute/async', {
          script: `const done = arguments[0];
            window.webkit.messageHandlers.lumora.postMessage({ id: 1, call: 'view.snapshot' }).then((a) => done(a.ok), (e) => done(String(e)));`,
          args: [],
        });
        expect(typeof answer).toBe('object');
        return answer;
      };
      const position = async (): Promise<number> => (await snapshot()).position.position;
      // The drawn position: the progress slider's value, in whole seconds.
      const drawn = async () => Number(await wd.run("return document.querySelector('[role=slider][aria-label=\"Playback progress\"]').getAttribute('aria-valuenow')"));
      await waitFor('the progress drawn', async () => (Math.abs((await drawn()) - Math.floor(await position())) <= 1 ? true : undefined));

      xdotool('windowminimize', id);
      await waitFor('the window minimised', async () =>
        execFileSync('xprop', ['-display', display, '-id', id, '_NET_WM_STATE'], { encoding: 'utf8' }).includes('_NET_WM_STATE_HIDDEN') ? true : undefined,
      );
      await waitFor('the core to hear of it', async () => ((await snapshot()).window.visible === false ? true : undefined));
      const hiddenAt = await drawn();
      const engineAt = await position();
      await new Promise((r) => setTimeout(r, 2000));
      expect(await position()).toBeGreaterThan(engineAt + 1);  // the music goes on
      expect(await drawn()).toBe(hiddenAt);  // and nothing of it is drawn

      // Every value the slider takes from here on, in order.
      await wd.run(`window.__drawnValues = [];
        const slider = document.querySelector('[role=slider][aria-label="Playback progress"]');
        new MutationObserver(() => window.__drawnValues.push(Number(slider.getAttribute('aria-valuenow'))))
          .observe(slider, { attributes: true, attributeFilter: ['aria-valuenow'] });
        return true;`);
      xdotool('windowactivate', id);
      const first: number = await waitFor('the progress drawn again', async () => {
        const values: number[] = await wd.run('return window.__drawnValues');
        return values.length ? values[0] : undefined;
      });
      // The first value drawn is the current position, never the one left while minimised.
      expect(Math.abs(first - Math.floor(await position()))).toBeLessThanOrEqual(1);
    });
  });
});
