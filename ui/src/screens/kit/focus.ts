// The kit's keyboard focus look: the control's border in the ring colour and a
// 3 px ring outside it at half strength. Controls drawn outside the kit take it
// from here; one without a border of its own needs a transparent one to show it.
export const focusRing = 'outline-none focus-visible:border-ring focus-visible:ring-3 focus-visible:ring-ring/50'
