// The player screen in Chromium against serve mode and the demo service: the
// downloads and the music after a login, browsing and playing a playlist, a
// calling over the music, the compact layout with its queue, and logging out.
import { readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import type { Locator, Page, TestInfo } from '@playwright/test';
import { callingField, expectSidebarRowsFit, sidebarRows } from './probes';
import { credentials, expect, longPlaylistName, test } from './stack';

const DESKTOP = { width: 1300, height: 760 };
const COMPACT = { width: 400, height: 760 };

async function logIn(page: Page) {
  await page.getByLabel('Email').fill(credentials.email);
  await page.getByLabel('Senha').fill(credentials.password);
  await page.getByRole('button', { name: 'Entrar' }).click();
  await expect(page).toHaveURL(/\/player$/);
}

// The time texts under the progress slider, as the operator reads them.
function times(page: Page): Locator {
  return page.locator('[data-slot="slider"]:has([aria-label="Playback progress"]) + div > span');
}

function seconds(text: string): number {
  const match = /^(\d+):(\d\d)$/.exec(text);
  if (!match) throw new Error(`not a time text: ${text}`);
  return Number(match[1]) * 60 + Number(match[2]);
}

const elapsed = async (page: Page) => seconds(await times(page).first().innerText());

// Music is playing: the play button offers to pause and the elapsed time moves on.
async function expectMusicAdvancing(page: Page) {
  await expect(page.getByRole('button', { name: 'Pause' })).toBeEnabled();
  const start = await elapsed(page);
  await expect.poll(() => elapsed(page), { timeout: 10_000 }).toBeGreaterThan(start);
}

const badge = (page: Page, label: string) => page.getByText(label, { exact: true });
const transport = (page: Page) => [
  page.getByRole('button', { name: 'Previous track' }),
  page.getByRole('button', { name: /^(Play|Pause)$/ }),
  page.getByRole('button', { name: 'Next track' }),
];

// Kept in the run's output folder for a person to look at.
async function screenshot(page: Page, testInfo: TestInfo, name: string) {
  const file = testInfo.outputPath(name);
  await page.screenshot({ path: file });
}

test.beforeEach(async ({ stack, page }) => {
  await stack.faults(null);
  await page.setViewportSize(DESKTOP);
  await page.goto(stack.appUrl);
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.getByRole('button', { name: 'Entrar' })).toBeEnabled();
});

test('after a login the files download, the music starts by itself, and logout ends it', async ({ page, stack }, testInfo) => {
  // Nothing cached, and five files held back, so that the download stays on screen.
  rmSync(path.join(stack.dataDir, 'musicas'), { recursive: true, force: true });
  rmSync(path.join(stack.dataDir, 'events'), { recursive: true, force: true });
  await stack.faults({ path: '/files/*', stall_after_bytes: 0, times: 5 });
  await logIn(page);

  const line = page.getByText(/^Baixando músicas… \d+\/\d+$/);
  await expect(line).toBeVisible();
  // Every file but the held ones arrives; the count says so, and the music
  // does not wait for the held ones.
  await expect
    .poll(async () => {
      const [, done, total] = /(\d+)\/(\d+)/.exec(await line.innerText())!;
      return Number(total) - Number(done);
    })
    .toBe(5);
  await expectMusicAdvancing(page);

  await stack.faults(null);
  await expect(line).toHaveCount(0);
  await expectMusicAdvancing(page);
  await expect(badge(page, 'Música')).toBeVisible();
  // The first playlist is selected by itself and lists the track that plays.
  const sidebar = page.getByRole('complementary');
  const queue = page.getByRole('region', { name: 'Queue' });
  const firstPlaylist = await sidebar.getByRole('listitem').first().innerText();
  await expect(sidebar.locator('li[aria-current]')).toHaveText(firstPlaylist);
  await expect(queue.getByRole('heading')).toHaveText(firstPlaylist);
  const title = await page.getByRole('main').getByRole('heading').innerText();
  await expect(queue.locator('li[aria-current]').first()).toContainText(title);
  await expect(page.getByRole('contentinfo')).toContainText(title);
  await expect(page.getByRole('img', { name: 'Customer Logo' })).toBeVisible();
  await screenshot(page, testInfo, 'player-desktop.png');

  await sidebar.getByRole('button', { name: 'Logout' }).click();
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.getByRole('button', { name: 'Entrar' })).toBeEnabled();
});

test('browsing a playlist leaves the music alone; its play button starts it', async ({ page }) => {
  await logIn(page);
  await expectMusicAdvancing(page);
  const sidebar = page.getByRole('complementary');
  const queue = page.getByRole('region', { name: 'Queue' });
  const nowPlaying = page.getByRole('main').getByRole('heading');
  const playing = await nowPlaying.innerText();

  const row = sidebar.getByRole('listitem').filter({ hasText: 'Tarde Animada' });
  await row.getByRole('button', { name: 'Tarde Animada', exact: true }).click();
  await expect(queue.getByRole('heading')).toHaveText('Tarde Animada');
  await expect(queue.getByText(/^\d+ faixas?$/)).toBeVisible();
  const tracks = queue.getByRole('listitem');
  await expect(tracks.first()).toBeVisible();
  // The playing track lies in another playlist: no row is marked, and it plays on.
  await expect(queue.locator('li[aria-current]')).toHaveCount(0);
  await expect(nowPlaying).toHaveText(playing);
  await expect(row).toHaveAttribute('aria-current', 'true');

  await queue.getByRole('button', { name: 'Voltar para playlists' }).click();
  await expect(queue.getByText('Selecione uma playlist')).toBeVisible();
  await expect(sidebar.locator('li[aria-current]')).toHaveCount(0);

  await row.hover();
  await row.getByRole('button', { name: 'Tocar' }).click();
  await expect(row).toHaveAttribute('aria-current', 'true');
  await expect(queue.getByRole('heading')).toHaveText('Tarde Animada');
  const first = queue.getByRole('listitem').first();
  await expect(first).toHaveAttribute('aria-current', 'true');
  const firstTitle = await first.getByRole('paragraph').first().innerText();
  await expect(nowPlaying).toHaveText(firstTitle);
  await expect(page.getByRole('contentinfo')).toContainText(firstTitle);
  await expectMusicAdvancing(page);
  expect(await elapsed(page)).toBeLessThan(15);
});

test('a calling plays over the music, which then goes on where it stopped', async ({ page, stack }) => {
  await logIn(page);
  await expectMusicAdvancing(page);
  // The playlist's first track is music of 20 s at least: the calling falls inside it.
  // It may be the very track that plays, which fades out before it starts again:
  // past 3 s first, so that a time under 3 s is surely the new start.
  await expect.poll(() => elapsed(page), { timeout: 10_000 }).toBeGreaterThanOrEqual(3);
  const row = page.getByRole('complementary').getByRole('listitem').first();
  await row.hover();
  await row.getByRole('button', { name: 'Tocar' }).click();
  await expect.poll(() => elapsed(page)).toBeLessThan(3);
  await expect(badge(page, 'Música')).toBeVisible();
  const nowPlaying = page.getByRole('main').getByRole('heading');
  const music = await nowPlaying.innerText();

  await page.getByRole('button', { name: 'Chamada' }).click();
  const dialog = page.getByRole('dialog', { name: 'Criar chamada' });
  const announce = dialog.getByRole('button', { name: 'Anunciar' });
  const text = dialog.getByPlaceholder('Digite o texto do anúncio...');
  await expect(announce).toBeDisabled();
  await text.fill('   ');
  await expect(announce).toBeDisabled();

  // A refusal from the service is shown, and the text stays for another try.
  await stack.faults({ path: '/metadata/calling', status: 500, times: 1 });
  await text.fill('Atenção, clientes: o caixa número três está aberto. Obrigado pela preferência.');
  await announce.click();
  await expect(dialog.getByRole('alert')).toHaveText('Request failed with status code 500');
  await expect(text).toHaveValue(/caixa número três/);

  const before = await elapsed(page);
  await announce.click();
  await expect(dialog).toHaveCount(0);
  await expect(badge(page, 'Evento Programado')).toBeVisible();
  await expect(nowPlaying).toHaveText('Chamada');
  for (const button of transport(page)) await expect(button).toBeDisabled();
  // A blocked button keeps the focus and says why.
  const next = page.getByRole('button', { name: 'Next track' });
  await next.focus();
  await expect(next).toBeFocused();
  await expect(next).toHaveAccessibleDescription('Indisponível durante evento');
  // The spoken file lies in the callings' folder.
  expect(readdirSync(path.join(stack.dataDir, 'musicas', 'calls')).filter((f) => f.endsWith('.mp3'))).not.toHaveLength(0);

  await expect(badge(page, 'Música')).toBeVisible({ timeout: 30_000 });
  await expect(nowPlaying).toHaveText(music);
  for (const button of transport(page)) await expect(button).toBeEnabled();
  await expectMusicAdvancing(page);
  expect(await elapsed(page)).toBeGreaterThanOrEqual(before);

  // Shown again after a success, the dialog is empty.
  await page.getByRole('button', { name: 'Chamada' }).click();
  await expect(text).toHaveValue('');
  await expect(dialog.getByRole('alert')).toHaveCount(0);
  await dialog.getByRole('button', { name: 'Close' }).first().click();
  await expect(dialog).toHaveCount(0);
});

test('the compact layout plays on, its queue dialog browses and plays, and logout leaves it', async ({ page }, testInfo) => {
  await logIn(page);
  await expectMusicAdvancing(page);
  const current = await page.getByRole('complementary').locator('li[aria-current]').innerText();
  const playing = await page.getByRole('main').getByRole('heading').innerText();

  await page.setViewportSize(COMPACT);
  await page.getByRole('button', { name: 'Modo compacto' }).click();
  await expect(page.getByRole('complementary')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Toggle view mode' })).toBeVisible();
  await expect(page.getByRole('heading', { level: 2 })).toHaveText(playing);
  await expectMusicAdvancing(page);
  await screenshot(page, testInfo, 'player-compact.png');

  // The gear fits the fixed 400 × 760 window: wholly on screen, clear of every
  // other control and of the artwork, and it opens the settings.
  const gear = page.getByRole('button', { name: 'Configurações' });
  const fit = await gear.evaluate((button) => {
    const box = (e: Element) => e.getBoundingClientRect();
    const g = box(button);
    const overlaps = (r: DOMRect) => r.width > 0 && g.left < r.right && r.left < g.right && g.top < r.bottom && r.top < g.bottom;
    return {
      inside: g.left >= 0 && g.top >= 0 && g.right <= window.innerWidth && g.bottom <= window.innerHeight,
      size: [g.width, g.height],
      covers: [...document.querySelectorAll('button, img')]
        .filter((e) => e !== button && overlaps(box(e)))
        .map((e) => e.getAttribute('aria-label') ?? e.getAttribute('alt') ?? e.textContent),
    };
  });
  expect(fit).toEqual({ inside: true, size: [28, 28], covers: [] });
  await gear.click();
  const settings = page.getByRole('dialog', { name: 'Configurações' });
  await expect(settings.getByRole('checkbox', { name: 'Iniciar com o computador' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(settings).toHaveCount(0);
  await expect(gear).toBeFocused();

  // The queue opens on the playlist that holds the current entry.
  const logout = (await page.getByRole('button', { name: 'Logout' }).boundingBox())!;
  await page.getByRole('button', { name: 'Open queue' }).click();
  const queue = page.getByRole('dialog', { name: 'Queue' });
  await expect(queue.getByRole('heading')).toHaveText(current);
  await expect(queue.locator('li[aria-current]').first()).toContainText(playing);
  await screenshot(page, testInfo, 'player-compact-queue.png');
  // Covered by the queue, the header's buttons cannot be reached: a click on
  // the place of "Logout" lands on the queue, which stays open.
  await page.mouse.click(logout.x + logout.width / 2, logout.y + logout.height / 2);
  await expect(queue).toBeVisible();
  await expect(page).toHaveURL(/\/player$/);

  await queue.getByRole('button', { name: 'Back' }).click();
  await expect(queue.getByRole('heading')).toHaveText('Minhas Playlists');
  await expect(queue.getByTitle('Tocar playlist')).toHaveCount(3);
  await queue.getByRole('button', { name: 'Close' }).click();
  await expect(queue).toHaveCount(0);

  await page.getByRole('button', { name: 'Open queue' }).click();
  await queue.getByRole('button', { name: 'Voltar para playlists' }).click();
  const cell = queue.getByRole('listitem').filter({ hasText: 'Fim de Tarde' });
  await cell.getByRole('button', { name: 'Tocar' }).click();
  await expect(queue).toHaveCount(0);
  await expect.poll(() => elapsed(page)).toBeLessThan(10);
  await page.getByRole('button', { name: 'Open queue' }).click();
  await expect(queue.getByRole('heading')).toHaveText('Fim de Tarde');
  const first = queue.getByRole('listitem').first();
  await expect(first).toHaveAttribute('aria-current', 'true');
  const firstTitle = await first.getByRole('paragraph').first().innerText();
  await queue.getByRole('button', { name: 'Back' }).click();
  await queue.getByRole('button', { name: 'Close' }).click();
  await expect(queue).toHaveCount(0);
  await expect(page.getByRole('heading', { level: 2 })).toHaveText(firstTitle);

  // Back to desktop and again to compact, then out: the next login opens in desktop.
  await page.getByRole('button', { name: 'Toggle view mode' }).click();
  await expect(page.getByRole('complementary')).toBeVisible();
  await page.getByRole('button', { name: 'Modo compacto' }).click();
  await page.getByRole('button', { name: 'Logout' }).click();
  await expect(page).toHaveURL(/\/login$/);
  await logIn(page);
  await expect(page.getByRole('button', { name: 'Modo compacto' })).toBeVisible();
  await page.getByRole('button', { name: 'Logout' }).click();
  await expect(page).toHaveURL(/\/login$/);
});

// The focus look as drawn, with transitions off so that it is read at its end.
async function focusLook(page: Page, control: Locator) {
  // A key pressed first makes a scripted focus show as the keyboard's.
  await page.keyboard.press('Shift');
  await control.focus();
  return control.evaluate((element) => {
    const style = getComputedStyle(element);
    // The ring among the control's shadows, which may hold a drop shadow of its own.
    const ring = style.boxShadow.split(/,(?![^(]*\))/).find((layer) => layer.trim().endsWith(' 0px 0px 0px 3px'));
    return { visible: element.matches(':focus-visible'), border: style.borderTopColor, ring: ring?.trim() ?? null };
  });
}

test('long names keep the play buttons; the keyboard reaches every control, stays in dialogs and comes back', async ({ page, stack }) => {
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  await logIn(page);
  await expectMusicAdvancing(page);
  const sidebar = page.getByRole('complementary');
  const queue = page.getByRole('region', { name: 'Queue' });
  expectSidebarRowsFit(await page.evaluate(sidebarRows));
  const playing = await sidebar.locator('li[aria-current]').innerText();

  // The kit's focus look, and the same on the controls drawn by hand.
  const chamada = sidebar.getByRole('button', { name: 'Chamada' });
  const look = await focusLook(page, chamada);
  expect(look.visible).toBe(true);
  expect(look.ring).not.toBeNull();
  for (const control of [
    sidebar.getByRole('button', { name: longPlaylistName, exact: true }),
    sidebar.getByRole('button', { name: `Tocar ${longPlaylistName}` }),
    queue.getByRole('button', { name: 'Back' }),
  ])
    expect(await focusLook(page, control)).toEqual(look);

  // The desktop queue button brings the playing playlist back into the panel.
  await sidebar.getByRole('button', { name: 'Tarde Animada', exact: true }).click();
  await expect(queue.getByRole('heading')).toHaveText('Tarde Animada');
  await page.getByRole('contentinfo').getByRole('button', { name: 'Open queue' }).click();
  await expect(queue.getByRole('heading')).toHaveText(playing);
  await expect(queue.locator('li[aria-current]').first()).toBeVisible();

  // The calling dialog: the field grows with the text; the focus stays in the
  // dialog while the calling is sent and after it fails, and goes back to "Chamada".
  await chamada.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Criar chamada' });
  const field = dialog.getByRole('textbox', { name: 'Announcement text' });
  await expect(field).toBeFocused();
  const empty = await page.evaluate(callingField);
  await field.fill('Atenção, clientes: '.repeat(22));
  const full = await page.evaluate(callingField);
  expect(full.overflows).toBe(false);
  expect(full.height).toBeGreaterThan(empty.height * 1.5);

  await stack.faults({ path: '/metadata/calling', status: 500, delay_ms: 1500, times: 1 });
  await page.keyboard.press('Tab');
  const announce = dialog.getByRole('button', { name: 'Anunciar' });
  await expect(announce).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(announce).toBeDisabled();
  await expect(announce).toBeFocused();
  await expect(dialog.getByRole('alert')).toHaveText('Request failed with status code 500');
  await expect(announce).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(chamada).toBeFocused();

  // The compact queue takes the focus, keeps it, and hands it back to its button.
  await page.setViewportSize(COMPACT);
  await page.getByRole('button', { name: 'Modo compacto' }).click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  const openQueue = page.getByRole('button', { name: 'Open queue' });
  await openQueue.focus();
  await page.keyboard.press('Enter');
  const overlay = page.getByRole('dialog', { name: 'Queue' });
  await expect(overlay.getByRole('heading', { level: 2 })).toHaveText(playing);
  await expect.poll(() => overlay.evaluate((element) => element.contains(document.activeElement))).toBe(true);
  await overlay.getByRole('button', { name: 'Back' }).click();
  for (const control of [
    overlay.getByRole('button', { name: 'Tarde Animada', exact: true }),
    overlay.getByRole('button', { name: 'Tocar Tarde Animada' }),
    overlay.getByRole('button', { name: 'Close' }),
  ])
    expect(await focusLook(page, control)).toEqual(look);
  for (let i = 0; i < 8; i++) await page.keyboard.press('Tab');
  await expect.poll(() => overlay.evaluate((element) => element.contains(document.activeElement))).toBe(true);
  await page.keyboard.press('Escape');
  await expect(overlay).toHaveCount(0);
  await expect(openQueue).toBeFocused();
});

// What the page has drawn of the progress and the bars: the slider's value,
// the moved parts' transforms, the elapsed text and the bars' wave time.
function drawnProgress(page: Page) {
  return page.getByRole('slider', { name: 'Playback progress' }).evaluate((thumb) => {
    const root = thumb.closest<HTMLElement>('[data-slot="slider"]')!;
    const bars = document.querySelector<HTMLElement>('[aria-hidden] > .animate-wave')?.parentElement;
    return {
      value: thumb.getAttribute('aria-valuenow'),
      moved: [...root.querySelectorAll<HTMLElement>('[style]')].map((part) => part.style.transform),
      elapsed: root.nextElementSibling!.firstElementChild!.textContent,
      wave: bars?.style.getPropertyValue('--wave-time') ?? null,
    };
  });
}

// The core's own playing position, asked over the page's bridge.
function corePosition(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const response = await fetch('/bridge/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ id: 1, call: 'view.snapshot', args: {} }),
    });
    return ((await response.json()) as { ok: { position: { position: number } } }).ok.position.position;
  });
}

// Headless Chromium keeps every page visible (another tab or window in front,
// a minimised window: none hides it), so the page is told the way a browser
// tells a tab that goes to the background.
function setPageVisibility(page: Page, state: 'visible' | 'hidden') {
  return page.evaluate((visibility) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
    document.dispatchEvent(new Event('visibilitychange'));
    return document.visibilityState;
  }, state);
}

test('a hidden tab draws nothing while the music plays on, and shown again draws the current position at once', async ({ page }) => {
  await logIn(page);
  await expectMusicAdvancing(page);

  expect(await setPageVisibility(page, 'hidden')).toBe('hidden');
  const hidden = await drawnProgress(page);
  const start = await corePosition(page);
  await expect.poll(() => corePosition(page), { timeout: 15_000 }).toBeGreaterThan(start + 2);
  expect(await drawnProgress(page)).toEqual(hidden);

  // The first frame after showing reads what is drawn.
  await setPageVisibility(page, 'visible');
  const shown = await page.evaluate(() => new Promise<string | null>((resolve) =>
    requestAnimationFrame(() => resolve(document.querySelector('[role="slider"][aria-label="Playback progress"]')!.getAttribute('aria-valuenow')))));
  const now = await corePosition(page);
  expect(Number(shown)).toBeGreaterThan(start + 1);
  expect(Math.abs(Number(shown) - now)).toBeLessThanOrEqual(1.5);
  await expect.poll(async () => (await drawnProgress(page)).wave).not.toBe(hidden.wave);
});
