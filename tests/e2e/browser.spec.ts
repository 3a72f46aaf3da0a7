// The interface in Chromium against serve mode and the demo service.
import { credentials, customerLogo, expect, test } from './stack';
import type { Page } from '@playwright/test';

async function logIn(page: Page, password = credentials.password) {
  await page.getByLabel('Email').fill(credentials.email);
  await page.getByLabel('Senha').fill(password);
  await page.getByRole('button', { name: 'Entrar' }).click();
}

test.beforeEach(async ({ stack, page }) => {
  await stack.faults(null);
  await page.goto(stack.appUrl);
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.getByRole('button', { name: 'Entrar' })).toBeEnabled();
});

test('a wrong password shows the service answer and stays on the login screen', async ({ page }) => {
  await logIn(page, 'not-the-password');
  await expect(page.getByRole('alert')).toHaveText('Request failed with status code 401');
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.getByLabel('Email')).toHaveValue(credentials.email);
});

test("a login lands on the player with the customer's logo; logout returns for good", async ({ page, stack }) => {
  await logIn(page);
  await expect(page).toHaveURL(/\/player$/);
  const logo = page.getByRole('img', { name: 'Customer Logo' });
  await expect(logo).toHaveAttribute('src', customerLogo(stack.apiUrl));

  await page.getByRole('button', { name: 'Logout' }).click();
  await expect(page).toHaveURL(/\/login$/);
  await page.goBack();
  await expect(page).toHaveURL(/\/login$/);
  await expect(logo).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Entrar' })).toBeVisible();
});

test('an unknown path shows the built-in error page', async ({ page, stack }) => {
  await page.goto(new URL('/no/such/screen', stack.appUrl).toString());
  await expect(page.getByText('Unexpected Application Error!')).toBeVisible();
  await expect(page.getByText(/404\s*Not Found/)).toBeVisible();
});

test('a refused token reloads into an empty login screen', async ({ page, stack }) => {
  await stack.faults({ path: '/customer-preferences/customer/*', status: 401, times: 1 });
  await logIn(page);
  // The page loads afresh: fields empty, no message, and not the player.
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.getByLabel('Email')).toHaveValue('');
  await expect(page.getByRole('alert')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Entrar' })).toBeEnabled();
});
