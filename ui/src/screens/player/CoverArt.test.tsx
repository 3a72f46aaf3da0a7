import { render, screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { CoverArt } from './CoverArt'

describe('CoverArt', () => {
  it('shows the logo, loaded at once, in place of any initials', () => {
    render(<CoverArt customerLogo="https://cdn.example/logo.png" customerName="Loja Azul" />)
    const logo = screen.getByRole('img', { name: 'Customer Logo' })
    expect(logo).toHaveAttribute('src', 'https://cdn.example/logo.png')
    expect(logo).toHaveAttribute('loading', 'eager')
    expect(screen.queryByText('LO')).not.toBeInTheDocument()
  })

  it.each([
    ['Loja Azul', 'LO'],
    ['   padaria  ', 'PA'],
    ['x', 'X'],
    ['ação', 'AÇ'],
    ['😀café', '😀C'],
  ])('without a logo, the name %j shows %j', (customerName, initials) => {
    const { container } = render(<CoverArt customerLogo="" customerName={customerName} />)
    expect(screen.queryByRole('img')).not.toBeInTheDocument()
    expect(container.textContent).toBe(initials)
  })

  it.each([
    [null, '♫'],
    ['', '♫'],
    ['   ', ''],
  ])('without a logo, the name %j leaves %j in the square', (customerName, sign) => {
    const { container } = render(<CoverArt customerLogo={null} customerName={customerName} />)
    expect(container.textContent).toBe(sign)
  })
})
