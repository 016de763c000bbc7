// Interface typography and window material hooks; they come with their own screens.
export {};
