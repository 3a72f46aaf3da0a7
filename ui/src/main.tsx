import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { createBrowserRouter } from 'react-router'
import { connectBridge } from './bridge/transports'
import { Frame, routes, startFrame } from './screens/frame'
import './index.css'

const bridge = connectBridge()
const router = createBrowserRouter(routes)
const start = startFrame(bridge, router, (path) => window.location.replace(path))

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Frame bridge={bridge} start={start} router={router} />
  </StrictMode>,
)
