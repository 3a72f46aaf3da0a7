import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { CallingDialog } from './CallingDialog'

/** An announcement the test settles when it wants. */
function pending() {
  let resolve: () => void = () => {}
  let reject: (error: unknown) => void = () => {}
  const promise = new Promise<void>((res, rej) => {
    resolve = res
    reject = rej
  })
  return {
    promise,
    resolve: () =>
      act(() => {
        resolve()
        return promise
      }),
    reject: (error: unknown) =>
      act(() => {
        reject(error)
        return promise.catch(() => {})
      }),
  }
}

// The dialog's owner as the player screen is: it holds the open flag and
// takes every change the dialog asks for.
function renderDialog(onAnnounce: (text: string) => Promise<unknown>, startOpen = true) {
  const onOpenChange = vi.fn()
  function Owner() {
    const [open, setOpen] = useState(startOpen)
    return (
      <>
        <button onClick={() => setOpen(true)}>abrir</button>
        <CallingDialog
          open={open}
          onOpenChange={(next) => {
            onOpenChange(next)
            setOpen(next)
          }}
          onAnnounce={onAnnounce}
        />
      </>
    )
  }
  render(<Owner />)
  const user = userEvent.setup()
  return {
    user,
    onOpenChange,
    field: () => screen.getByRole('textbox'),
    announce: () => screen.getByRole('button', { name: 'Anunciar' }),
    reopen: () => user.click(screen.getByRole('button', { name: 'abrir', hidden: true })),
  }
}

describe('CallingDialog', () => {
  it('shows its title, an empty field and both ways out', () => {
    renderDialog(vi.fn())
    const dialog = screen.getByRole('dialog', { name: 'Criar chamada' })
    expect(within(dialog).getByPlaceholderText('Digite o texto do anúncio...')).toHaveValue('')
    expect(within(dialog).getAllByRole('button', { name: 'Close' })).toHaveLength(2)
  })

  it('puts "Anunciar" before the footer’s "Close", so that the narrow stack shows "Close" on top', () => {
    renderDialog(vi.fn())
    const [announce, close] = screen.getAllByRole('button', { name: /^(Anunciar|Close)$/ })
    expect(announce).toHaveAccessibleName('Anunciar')
    expect(close.parentElement).toBe(announce.parentElement)
  })

  it.each(['', '   ', '\n\t '])('sends nothing for the blank text %j', async (text) => {
    const onAnnounce = vi.fn()
    const { user, field, announce } = renderDialog(onAnnounce)
    if (text) await user.type(field(), text)
    expect(announce()).toBeDisabled()
    await user.click(announce())
    expect(onAnnounce).not.toHaveBeenCalled()
  })

  it('sends the text without its outer blanks, and on success hides and empties itself', async () => {
    const call = pending()
    const { user, onOpenChange, field, announce, reopen } = renderDialog(() => call.promise)
    await user.type(field(), '  Cliente do carro ABC-1234, favor comparecer ao caixa  ')
    await user.click(announce())

    // Busy: both are marked unavailable and take nothing more.
    expect(announce()).toHaveAttribute('aria-disabled', 'true')
    expect(field()).toHaveAttribute('aria-disabled', 'true')
    await user.type(field(), 'x')
    await user.click(announce())
    expect(field()).toHaveValue('  Cliente do carro ABC-1234, favor comparecer ao caixa  ')
    expect(onOpenChange).not.toHaveBeenCalled()
    await call.resolve()
    expect(onOpenChange).toHaveBeenCalledExactlyOnceWith(false)
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()

    await reopen()
    expect(field()).toHaveValue('')
    expect(field()).not.toHaveAttribute('aria-disabled')
    expect(screen.queryByRole('alert')).not.toBeInTheDocument()
  })

  it('names its text field for assistive technology', () => {
    renderDialog(vi.fn())
    expect(screen.getByRole('textbox', { name: 'Announcement text' })).toBe(screen.getByRole('textbox'))
  })

  it('keeps the keyboard focus while busy and after a failure, and gives it back to its opener', async () => {
    const call = pending()
    const { user, field, announce, reopen } = renderDialog(() => call.promise, false)
    await reopen()
    expect(field()).toHaveFocus()
    await user.keyboard('Atenção{Tab}')
    expect(announce()).toHaveFocus()
    await user.keyboard('{Enter}')
    expect(announce()).toHaveAttribute('aria-disabled', 'true')
    expect(announce()).toHaveFocus()
    await call.reject(new Error('Network Error'))
    expect(screen.getByRole('alert')).toHaveTextContent('Network Error')
    expect(announce()).toHaveFocus()

    await user.keyboard('{Escape}')
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    await waitFor(() => expect(screen.getByRole('button', { name: 'abrir' })).toHaveFocus())
  })

  it('hands the trimmed text to the announcement', async () => {
    const onAnnounce = vi.fn(() => Promise.resolve(null))
    const { user, field, announce } = renderDialog(onAnnounce)
    await user.type(field(), '  Atenção  ')
    await user.click(announce())
    expect(onAnnounce).toHaveBeenCalledExactlyOnceWith('Atenção')
  })

  it('shows a spinner in "Anunciar" only while busy', async () => {
    const call = pending()
    const { user, field, announce } = renderDialog(() => call.promise)
    await user.type(field(), 'Atenção')
    expect(announce().querySelector('svg')).toBeNull()
    await user.click(announce())
    expect(announce().querySelector('svg.animate-spin')).not.toBeNull()
    await call.reject(new Error('Network Error'))
    expect(announce().querySelector('svg')).toBeNull()
  })

  it('ignores every request to hide while busy', async () => {
    const call = pending()
    const { user, onOpenChange, field, announce } = renderDialog(() => call.promise)
    await user.type(field(), 'Atenção')
    await user.click(announce())

    await user.keyboard('{Escape}')
    for (const close of screen.getAllByRole('button', { name: 'Close' })) await user.click(close)
    await user.click(document.querySelector('[data-slot="dialog-overlay"]')!)
    expect(onOpenChange).not.toHaveBeenCalled()
    expect(screen.getByRole('dialog')).toBeInTheDocument()
    expect(field()).toHaveValue('Atenção')

    // Once the calling is queued the dialog goes as usual.
    await call.resolve()
    expect(onOpenChange).toHaveBeenCalledExactlyOnceWith(false)
  })

  type User = ReturnType<typeof userEvent.setup>
  const closeButton = (index: number) => screen.getAllByRole('button', { name: 'Close' })[index]
  it.each([
    ['Escape', (user: User) => user.keyboard('{Escape}')],
    ['the corner cross', (user: User) => user.click(closeButton(0))],
    ['the footer button', (user: User) => user.click(closeButton(1))],
    ['a click outside', (user: User) => user.click(document.querySelector('[data-slot="dialog-overlay"]')!)],
  ])('hides by %s when idle, leaving it empty for the next time', async (_, hide) => {
    const failing = () => Promise.reject(new Error('Network Error'))
    const { user, onOpenChange, field, announce, reopen } = renderDialog(failing)
    await user.type(field(), 'Atenção')
    await user.click(announce())
    expect(await screen.findByRole('alert')).toHaveTextContent('Network Error')

    await hide(user)
    expect(onOpenChange).toHaveBeenCalledExactlyOnceWith(false)
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    await reopen()
    expect(field()).toHaveValue('')
    expect(screen.queryByRole('alert')).not.toBeInTheDocument()
  })

  it('shows the failure’s message unchanged and keeps it until the next attempt', async () => {
    const first = pending()
    const second = pending()
    const onAnnounce = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    const { user, field, announce } = renderDialog(onAnnounce)
    await user.type(field(), 'Atenção')
    await user.click(announce())
    await first.reject(new Error('Request failed with status code 500'))

    const alert = screen.getByRole('alert')
    expect(alert).toHaveTextContent(/^Request failed with status code 500$/)
    expect(alert).toHaveClass('text-destructive')
    expect(field()).toHaveValue('Atenção')
    expect(announce()).toBeEnabled()

    await user.type(field(), ' agora')
    expect(screen.getByRole('alert')).toHaveTextContent('Request failed with status code 500')

    await user.click(announce())
    expect(screen.queryByRole('alert')).not.toBeInTheDocument()
    expect(onAnnounce).toHaveBeenLastCalledWith('Atenção agora')
    await second.reject(new Error('URL de download não encontrada'))
    expect(screen.getByRole('alert')).toHaveTextContent(/^URL de download não encontrada$/)
  })

  it('says "Erro ao criar chamada" for a failure without a message', async () => {
    const { user, field, announce } = renderDialog(() => Promise.reject(new Error('')))
    await user.type(field(), 'Atenção')
    await user.click(announce())
    expect(await screen.findByRole('alert')).toHaveTextContent(/^Erro ao criar chamada$/)
  })
})
