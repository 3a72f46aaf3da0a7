import { act, screen, within } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { defaultSettings } from '../frame-context'
import { renderPlayer } from './player-fixture'

const autostartBox = () =>
  within(screen.getByRole('dialog', { name: 'Configurações' })).getByRole('checkbox', {
    name: 'Iniciar com o computador',
  })

const outputBox = () =>
  within(screen.getByRole('dialog', { name: 'Configurações' })).getByRole('combobox', { name: 'Saída de som' })
const notice = () => document.querySelector('[data-slot="player-notice"]')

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
      push('settings', { ...defaultSettings, autostart: true })
      expect(autostartBox()).toBeChecked()

      await user.click(autostartBox())
      expect(calls('settings.').at(-1)).toEqual(['settings.setAutostart', { on: false }])
    },
  )

  it('starts ticked from the snapshot and follows later pushes while closed', async () => {
    const { user, push } = await renderPlayer({ settings: { autostart: true } })
    push('settings', { ...defaultSettings, autostart: false })
    await user.click(screen.getByRole('button', { name: 'Configurações' }))
    expect(autostartBox()).not.toBeChecked()
    push('settings', { ...defaultSettings, autostart: true })
    expect(autostartBox()).toBeChecked()
  })

  it('lists the outputs, sends the one chosen by name and shows it once the core says so', async () => {
    const outputs = ['Alto-falantes', 'Placa USB']
    const { user, calls, forget, push } = await renderPlayer({ settings: { outputs } })
    forget()
    await user.click(screen.getByRole('button', { name: 'Configurações' }))
    expect(calls('settings.')).toEqual([['settings.refresh', {}]]) // the list is read afresh
    const choice = outputBox()
    expect(within(choice).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Saída padrão do sistema',
      ...outputs,
    ])
    expect(choice).toHaveDisplayValue('Saída padrão do sistema')

    await user.selectOptions(choice, 'Placa USB')
    expect(calls('settings.').at(-1)).toEqual(['settings.setOutput', { name: 'Placa USB' }])
    expect(choice).toHaveDisplayValue('Saída padrão do sistema')
    push('settings', { autostart: false, output: 'Placa USB', outputs, outputMissing: false })
    expect(choice).toHaveDisplayValue('Placa USB')

    await user.selectOptions(choice, 'Saída padrão do sistema')
    expect(calls('settings.').at(-1)).toEqual(['settings.setOutput', { name: '' }])
  })

  it('says where the music goes while the chosen output is missing, in the dialog and on the screen', async () => {
    const missing = { output: 'Placa USB', outputs: ['Alto-falantes'], outputMissing: true }
    const text = 'A saída escolhida (Placa USB) não está disponível — tocando na saída padrão'
    const { user, push } = await renderPlayer({ settings: missing, player: { missingFiles: 3 } })
    expect(notice()).toHaveTextContent(text) // before the files that are missing
    await user.click(screen.getByRole('button', { name: 'Configurações' }))
    expect(within(screen.getByRole('dialog')).getByRole('status')).toHaveTextContent(text)
    // The choice stays in the list and shows.
    expect(outputBox()).toHaveDisplayValue('Placa USB')
    expect(within(outputBox()).getAllByRole('option')).toHaveLength(3)

    push('settings', { ...missing, outputs: ['Alto-falantes', 'Placa USB'], outputMissing: false })
    expect(within(screen.getByRole('dialog')).queryByRole('status')).not.toBeInTheDocument()
    expect(notice()).toHaveTextContent('3 arquivos ainda não baixados')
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
