import { act, screen, within } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { renderPlayer } from './player-fixture'

const autostartBox = () =>
  within(screen.getByRole('dialog', { name: 'Configurações' })).getByRole('checkbox', {
    name: 'Iniciar com o computador',
  })

describe('the settings dialog', () => {
  it.each(['desktop', 'compact'])(
    'opens from the %s layout’s button with the box as the core says, and sends each change',
    async (layout) => {
      const { user, calls, forget, push } = await renderPlayer({ settings: { autostart: false } })
      if (layout === 'compact') await user.click(screen.getByRole('button', { name: 'Modo compacto' }))
      forget()

      const button = screen.getByRole('button', { name: 'Configurações' })
      await user.hover(button)
      expect(await screen.findByRole('tooltip')).toHaveTextContent('Configurações')
      await user.click(button)
      // The entry may have been removed by hand: the core reads it again.
      expect(calls('settings.')).toEqual([['settings.refresh', {}]])
      expect(autostartBox()).not.toBeChecked()

      await user.click(autostartBox())
      expect(calls('settings.')).toEqual([
        ['settings.refresh', {}],
        ['settings.setAutostart', { on: true }],
      ])
      // Ticked only once the core says so.
      expect(autostartBox()).not.toBeChecked()
      push('settings', { autostart: true })
      expect(autostartBox()).toBeChecked()

      await user.click(autostartBox())
      expect(calls('settings.').at(-1)).toEqual(['settings.setAutostart', { on: false }])
    },
  )

  it('starts ticked from the snapshot and follows later pushes while closed', async () => {
    const { user, push } = await renderPlayer({ settings: { autostart: true } })
    push('settings', { autostart: false })
    await user.click(screen.getByRole('button', { name: 'Configurações' }))
    expect(autostartBox()).not.toBeChecked()
    push('settings', { autostart: true })
    expect(autostartBox()).toBeChecked()
  })

  it('shows the core’s message when the change fails, and not after reopening', async () => {
    let fail = true
    const { user } = await renderPlayer({
      handlers: {
        'settings.setAutostart': () => {
          if (fail) throw new Error('Não foi possível alterar o início com o computador')
          return null
        },
      },
    })
    await user.click(screen.getByRole('button', { name: 'Configurações' }))
    await user.click(autostartBox())
    expect(await screen.findByRole('alert')).toHaveTextContent('Não foi possível alterar o início com o computador')
    expect(autostartBox()).not.toBeChecked()

    await user.keyboard('{Escape}')
    await act(async () => {})
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Configurações' }))
    expect(screen.queryByRole('alert')).not.toBeInTheDocument()

    fail = false
    await user.click(autostartBox())
    expect(screen.queryByRole('alert')).not.toBeInTheDocument()
  })
})
