// Edit geometry shared by the crop and floating windows; it comes with those screens.
export {};
