// Measurements taken inside the page, the same in Chromium and in the desktop
// window's web view. Each function stands alone, so that it can be sent to
// either as its source text.
import { expect, longPlaylistName } from './stack';

/** Each sidebar row: its play button's box against the sidebar's, and how its name is drawn. */
export function sidebarRows() {
  const sidebar = document.querySelector('aside')!.getBoundingClientRect();
  return [...document.querySelectorAll('aside li')].map((row) => {
    const [name, play] = [...row.querySelectorAll('button')];
    const box = play.getBoundingClientRect();
    // Whichever element draws the name cut to its box.
    const cutter = [name, ...name.querySelectorAll('*')].find((e) => getComputedStyle(e).textOverflow === 'ellipsis');
    return {
      name: name.textContent,
      playLeft: box.left - sidebar.left,
      playRight: sidebar.right - box.right,
      playSize: [box.width, box.height],
      rowHeight: row.getBoundingClientRect().height,
      ellipsis: cutter !== undefined,
      cut: cutter !== undefined && cutter.scrollWidth > cutter.clientWidth,
    };
  });
}

/**
 * Every row keeps to one line with its round 28 px play button inside the
 * sidebar's padding; every name is drawn with an ellipsis, and only the long
 * one needs it.
 */
export function expectSidebarRowsFit(rows: ReturnType<typeof sidebarRows>) {
  expect(rows.map((row) => row.name)).toContain(longPlaylistName);
  for (const row of rows) {
    expect(row.playSize, row.name!).toEqual([28, 28]);
    expect(row.playRight, row.name!).toBeGreaterThanOrEqual(12);
    expect(row.playLeft, row.name!).toBeGreaterThan(0);
    expect(row.rowHeight, row.name!).toBeLessThanOrEqual(44);
    expect(row.ellipsis, row.name!).toBe(true);
    expect(row.cut, row.name!).toBe(row.name === longPlaylistName);
  }
}

/** The calling dialog's text field: its height, and whether its text overflows it. */
export function callingField() {
  const field = document.querySelector('textarea')!;
  return { height: field.offsetHeight, overflows: field.scrollHeight > field.clientHeight + 1 };
}

/** Runs a probe in the desktop window through WebDriver's script call. */
export function probeScript(probe: () => unknown): string {
  return `return (${probe.toString()})()`;
}
