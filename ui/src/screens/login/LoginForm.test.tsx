import { fireEvent, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { LoginForm } from './LoginForm'

function renderForm(props: { loading?: boolean; error?: string | null } = {}) {
  const onSubmit = vi.fn<(email: string, password: string, keep: boolean) => Promise<void>>(() => Promise.resolve())
  render(<LoginForm onSubmit={onSubmit} {...props} />)
  return {
    onSubmit,
    user: userEvent.setup(),
    email: screen.getByLabelText('Email'),
    password: screen.getByLabelText('Senha'),
    keep: screen.getByRole('checkbox', { name: 'Manter conectado neste computador' }),
    button: screen.getByRole('button', { name: /Entra/ }),
  }
}

describe('LoginForm', () => {
  it('leaves empty fields and malformed addresses to the browser’s own checks first', () => {
    const { email, password } = renderForm()
    expect(email).toHaveAttribute('type', 'email')
    expect(email).toBeRequired()
    expect(password).toHaveAttribute('type', 'password')
    expect(password).toBeRequired()
  })

  // Submitted past the browser's checks, so that every rule of the form's own
  // is reached.
  it.each([
    ['', 'segredo', 'Email é obrigatório'],
    ['   ', 'segredo', 'Email é obrigatório'],
    ['', '', 'Email é obrigatório'],
    ['ana@loja', 'segredo', 'Email inválido'],
    ['ana@loja.', 'segredo', 'Email inválido'],
    ['ana@.com', 'segredo', 'Email inválido'],
    ['@loja.com', 'segredo', 'Email inválido'],
    ['ana maria@loja.com', 'segredo', 'Email inválido'],
    ['ana@loja@loja.com', 'segredo', 'Email inválido'],
    ['ana@loja', '', 'Email inválido'],
    ['ana@loja.com', '', 'Senha é obrigatória'],
  ])('email %j and password %j: %s', async (emailText, passwordText, message) => {
    const { onSubmit, user, email, password } = renderForm()
    if (emailText) await user.type(email, emailText)
    if (passwordText) await user.type(password, passwordText)
    fireEvent.submit(email.closest('form')!)

    expect(await screen.findByRole('alert')).toHaveTextContent(message)
    expect(onSubmit).not.toHaveBeenCalled()
  })

  it.each([
    ['ana@loja.com.br', 's3nha'],
    ['ana@loja.com', '   '],
  ])('sends %j with password %j as typed', async (emailText, passwordText) => {
    const { onSubmit, user, email, password, button } = renderForm()
    await user.type(email, emailText)
    await user.type(password, passwordText)
    await user.click(button)

    expect(onSubmit).toHaveBeenCalledExactlyOnceWith(emailText, passwordText, false)
    expect(screen.queryByRole('alert')).not.toBeInTheDocument()
  })

  it('offers to keep the login on this computer, unticked until the operator ticks it', async () => {
    const { onSubmit, user, email, password, keep, button } = renderForm()
    expect(keep).not.toBeChecked()
    await user.type(email, 'ana@loja.com')
    await user.type(password, 'segredo')
    await user.click(screen.getByText('Manter conectado neste computador'))
    expect(keep).toBeChecked()
    await user.click(button)
    expect(onSubmit).toHaveBeenLastCalledWith('ana@loja.com', 'segredo', true)

    await user.click(keep)
    await user.click(button)
    expect(onSubmit).toHaveBeenLastCalledWith('ana@loja.com', 'segredo', false)
  })

  it('refuses an address without a full stop after the at sign that the browser accepts', async () => {
    const { onSubmit, user, email, password, button } = renderForm()
    await user.type(email, 'ana@loja')
    await user.type(password, 'segredo')
    await user.click(button)

    expect(email).toBeValid()
    expect(await screen.findByRole('alert')).toHaveTextContent('Email inválido')
    expect(onSubmit).not.toHaveBeenCalled()
  })

  it('shows the session’s message above its own, and typing clears only its own', async () => {
    const { user, email, password } = renderForm({ error: 'Credenciais inválidas' })
    await user.type(email, 'ana@loja')
    await user.type(password, 'segredo')
    fireEvent.submit(email.closest('form')!)

    const alerts = await screen.findAllByRole('alert')
    expect(alerts.map((alert) => alert.textContent)).toEqual(['Credenciais inválidas', 'Email inválido'])

    await user.type(password, 'x')
    expect(screen.getByRole('alert')).toHaveTextContent('Credenciais inválidas')
  })

  it('takes no input and no submission while loading, and says it is logging in', async () => {
    const { onSubmit, user, email, password, keep, button } = renderForm({ loading: true })
    expect(email).toBeDisabled()
    expect(password).toBeDisabled()
    expect(keep).toBeDisabled()
    expect(button).toBeDisabled()
    expect(button).toHaveAccessibleName('Entrando...')

    await user.type(email, 'ana@loja.com')
    await user.click(button)
    expect(email).toHaveValue('')
    expect(onSubmit).not.toHaveBeenCalled()
  })

  it('offers a recovery link that leads nowhere and keeps what was typed', async () => {
    const { user, email } = renderForm()
    await user.type(email, 'ana@loja.com')
    const link = screen.getByRole('link', { name: 'Recuperar' })
    expect(link).toHaveAttribute('href', '#')

    await user.click(link)
    expect(email).toHaveValue('ana@loja.com')
  })
})
