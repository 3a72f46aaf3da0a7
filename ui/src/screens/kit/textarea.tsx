import { useLayoutEffect, useRef, type ComponentProps } from 'react'
import { cn } from './cn'
import { fieldClasses } from './input'

/**
 * A multi-line field that grows with its text, never below its `rows`. The
 * height is set from the text's measured height after every change of value,
 * since not every web view can size a field by its content in CSS.
 */
export function Textarea({ className, value, ...props }: Omit<ComponentProps<'textarea'>, 'ref'>) {
  const field = useRef<HTMLTextAreaElement>(null)

  useLayoutEffect(() => {
    const element = field.current
    if (!element) return
    element.style.height = 'auto'
    // The scroll height leaves out the borders, which the height includes.
    const borders = element.offsetHeight - element.clientHeight
    element.style.height = `${element.scrollHeight + borders}px`
  }, [value])

  return (
    <textarea
      data-slot="textarea"
      ref={field}
      value={value}
      className={cn(fieldClasses, 'min-h-16 py-2', className)}
      {...props}
    />
  )
}
