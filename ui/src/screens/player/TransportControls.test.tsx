import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { ComponentProps } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { TooltipProvider } from '../kit/tooltip'
import './slider-test-support'
import { TransportControls } from './TransportControls'

type Props = ComponentProps<typeof TransportControls>

function renderControls(props: Partial<Props> = {}) {
  const actions = {
    onTogglePlay: vi.fn(),
    onPrev: vi.fn(),
    onNext: vi.fn(),
    onToggleShuffle: vi.fn(),
    onQueueOpen: vi.fn(),
  }
  render(<TransportControls isPlaying={false} shuffle={false} {...actions} {...props} />, { wrapper: TooltipProvider })
  return { ...actions, user: userEvent.setup() }
}

const button = (name: string) => screen.getByRole('button', { name })

async function tooltipOf(user: ReturnType<typeof userEvent.setup>, name: string) {
  await user.hover(button(name))
  const tip = await screen.findByRole('tooltip')
  const text = tip.textContent
  await user.unhover(button(name))
  return text
}

describe('TransportControls', () => {
  it.each([
    [false, false, 'Play'],
    [false, true, 'Pause'],
    [true, false, 'Loading'],
    [true, true, 'Loading'],
  ])('loading %s and playing %s: the play button reads %j', (isLoading, isPlaying, label) => {
    renderControls({ isLoading, isPlaying })
    expect(button(label)).toBeInTheDocument()
  })

  it('runs each action from its button', async () => {
    const { user, ...actions } = renderControls({ isPlaying: true })
    await user.click(button('Previous track'))
    await user.click(button('Pause'))
    await user.click(button('Next track'))
    await user.click(button('Toggle shuffle'))
    await user.click(button('Open queue'))
    for (const action of Object.values(actions)) expect(action).toHaveBeenCalledOnce()
  })

  it('while loading disables only play/pause', async () => {
    const { user, onTogglePlay, onPrev, onNext } = renderControls({ isLoading: true })
    expect(button('Loading')).toBeDisabled()
    await user.click(button('Loading'))
    await user.click(button('Previous track'))
    await user.click(button('Next track'))
    expect(onTogglePlay).not.toHaveBeenCalled()
    expect(onPrev).toHaveBeenCalledOnce()
    expect(onNext).toHaveBeenCalledOnce()
  })

  it('the event block makes previous, play/pause and next unavailable to clicks and keys, and nothing else', async () => {
    const { user, ...actions } = renderControls({ isEventBlocked: true, isPlaying: true })
    // They keep the keyboard focus, so that it never falls out of the row, and
    // ignore its keys: shuffle, previous, play/pause, next and the queue in turn.
    await user.keyboard('{Tab}{Enter}{Tab}{Enter}{Tab}{ }{Tab}{Enter}')
    expect(button('Next track')).toHaveFocus()
    await user.keyboard('{Tab}{Enter}')
    for (const name of ['Previous track', 'Pause', 'Next track']) {
      expect(button(name)).toHaveAttribute('aria-disabled', 'true')
      await user.click(button(name))
    }
    expect(actions.onPrev).not.toHaveBeenCalled()
    expect(actions.onTogglePlay).not.toHaveBeenCalled()
    expect(actions.onNext).not.toHaveBeenCalled()
    expect(actions.onToggleShuffle).toHaveBeenCalledOnce()
    expect(actions.onQueueOpen).toHaveBeenCalledOnce()
  })

  it('the event block explains itself on hover over previous and next', async () => {
    const { user } = renderControls({ isEventBlocked: true })
    expect(await tooltipOf(user, 'Previous track')).toBe('Indisponível durante evento')
    expect(await tooltipOf(user, 'Next track')).toBe('Indisponível durante evento')
  })

  it.each([
    [false, 'Previous track', 'Previous'],
    [false, 'Next track', 'Next'],
    [true, 'Previous track', 'Indisponível durante evento'],
    [true, 'Next track', 'Indisponível durante evento'],
  ])('blocked %s: %s, focused by the keyboard, is described as %j', async (isEventBlocked, name, tip) => {
    const { user } = renderControls({ isEventBlocked })
    while (!button(name).matches(':focus')) await user.tab()
    expect(button(name)).toHaveAccessibleDescription(tip)
  })

  it.each([
    ['Previous track', 'Previous'],
    ['Next track', 'Next'],
    ['Open queue', 'Open Queue'],
  ])('%s has the tooltip %j', async (name, tip) => {
    const { user } = renderControls()
    expect(await tooltipOf(user, name)).toBe(tip)
  })

  it('play/pause has no tooltip', async () => {
    const { user } = renderControls()
    await user.hover(button('Play'))
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(screen.queryByRole('tooltip')).not.toBeInTheDocument()
  })

  it.each([
    [true, 'Shuffle on'],
    [false, 'Shuffle off'],
  ])('shuffle %s: the button is pressed accordingly with the tooltip %j', async (shuffle, tip) => {
    const { user } = renderControls({ shuffle })
    expect(button('Toggle shuffle')).toHaveAttribute('aria-pressed', String(shuffle))
    expect(await tooltipOf(user, 'Toggle shuffle')).toBe(tip)
  })

  it('without a queue action the queue button is still drawn with its tooltip and does nothing', async () => {
    const { user } = renderControls({ onQueueOpen: undefined })
    expect(await tooltipOf(user, 'Open queue')).toBe('Open Queue')
    expect(button('Open queue')).toBeEnabled()
    await user.click(button('Open queue'))
  })
})
